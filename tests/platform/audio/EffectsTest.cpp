// The parametric equalizer effect (type 7) on channels.
#include "AudioFixtures.h"

using namespace audiotest;

namespace {

class EffectsTest : public EngineTest {
 protected:
  HSTREAM tone(double hz, double amplitude = 0.1) {
    std::string data = sinePcm16(44100, 2, 44100, hz, amplitude);
    // sinePcm16 doubles the frequency on the second channel; only the first is measured
    auto path = dir.write("tone" + std::to_string(static_cast<int>(hz)) + ".wav", wavHeader(44100, 2, 16, data.size()) + data);
    return BASS_StreamCreateFile(path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  }
  // RMS of the left channel, after the filter has settled (the first 0.2 s are skipped).
  double settledRms(HSTREAM s) {
    std::vector<uint8_t> bytes = decodeAll(s);
    const auto* f = reinterpret_cast<const float*>(bytes.data());
    size_t frames = bytes.size() / 8;
    size_t skip = 8820;
    return rms(f + skip * 2, frames - skip, 2);
  }
};

TEST_F(EffectsTest, PeakingBandRaisesItsCentreAndLeavesDistantFrequencies) {
  const struct {
    double toneHz;
    double minDb, maxDb;
  } cases[] = {{1000, 14.5, 15.5}, {80, -1.0, 1.0}, {14000, -1.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toneHz);
    HSTREAM plain = tone(c.toneHz);
    HSTREAM eq = tone(c.toneHz);
    ASSERT_NE(plain, 0u);
    HFX fx = BASS_ChannelSetFX(eq, BASS_FX_DX8_PARAMEQ, 1);
    ASSERT_NE(fx, 0u);
    BASS_DX8_PARAMEQ p{1000, 18, 15};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    double gainDb = 20 * std::log10(settledRms(eq) / settledRms(plain));
    EXPECT_GE(gainDb, c.minDb);
    EXPECT_LE(gainDb, c.maxDb);
    BASS_StreamFree(plain);
    BASS_StreamFree(eq);
  }
}

TEST_F(EffectsTest, SevenFlatBandsLeaveTheSignalUntouchedAndCutsLower) {
  HSTREAM plain = tone(440, 0.5);
  HSTREAM chain = tone(440, 0.5);
  std::vector<HFX> bands;
  for (float centre : {80.f, 190.f, 440.f, 1000.f, 2400.f, 5600.f, 14000.f}) {
    HFX fx = BASS_ChannelSetFX(chain, BASS_FX_DX8_PARAMEQ, 1);
    ASSERT_NE(fx, 0u);
    BASS_DX8_PARAMEQ p{centre, 18, 0};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &p));
    bands.push_back(fx);
  }
  EXPECT_EQ(decodeAll(chain), decodeAll(plain));

  // A cut of the band at the tone lowers it, and the parameters read back as set.
  BASS_ChannelSetPosition(chain, 0, 0);
  BASS_ChannelSetPosition(plain, 0, 0);
  BASS_DX8_PARAMEQ p{};
  ASSERT_TRUE(BASS_FXGetParameters(bands[2], &p));
  EXPECT_EQ(p.fCenter, 440.f);
  EXPECT_EQ(p.fBandwidth, 18.f);
  p.fGain = -15;
  ASSERT_TRUE(BASS_FXSetParameters(bands[2], &p));
  EXPECT_NEAR(20 * std::log10(settledRms(chain) / settledRms(plain)), -15, 0.5);

  // Removing the effects gives the plain signal back.
  for (HFX fx : bands) EXPECT_TRUE(BASS_ChannelRemoveFX(chain, fx));
  BASS_ChannelSetPosition(chain, 0, 0);
  BASS_ChannelSetPosition(plain, 0, 0);
  EXPECT_EQ(decodeAll(chain), decodeAll(plain));
  EXPECT_FALSE(BASS_ChannelRemoveFX(chain, bands[0]));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(EffectsTest, BadEffectRequestsAreRefused) {
  HSTREAM s = tone(440);
  EXPECT_EQ(BASS_ChannelSetFX(s, 3, 1), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  HFX fx = BASS_ChannelSetFX(s, BASS_FX_DX8_PARAMEQ, 1);
  const BASS_DX8_PARAMEQ bad[] = {{20, 18, 0}, {1000, 0, 0}, {1000, 18, 16}, {1000, 18, -30}, {std::nanf(""), 18, 0}};
  for (const auto& p : bad) {
    EXPECT_FALSE(BASS_FXSetParameters(fx, &p));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
  }
  EXPECT_FALSE(BASS_FXSetParameters(fx, nullptr));
  BASS_StreamFree(s);
  BASS_DX8_PARAMEQ p{1000, 18, 0};
  EXPECT_FALSE(BASS_FXSetParameters(fx, &p));  // the effect went with its channel
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

}  // namespace
