// A player started in Audio CD mode over disc images written in the test's folder.
#pragma once

#include <QTest>

#include "CdImages.h"
#include "platform/audio/basscd.h"
#include "tests/player/PlayerFixture.h"

namespace cdtest {

class CdPlayerTest : public playertest::PlayerTest {
 protected:
  void TearDown() override {
    PlayerTest::TearDown();
    BASS_CD_SetImages("");
  }

  // Adds an image to the drives the next start lists.
  testenv::CdImage image(const std::string& name, const std::vector<testenv::CdImageTrack>& tracks,
                         const std::optional<std::string>& album = std::nullopt) {
    testenv::CdImage made = testenv::writeCdImage(appDir.str(), name, tracks, album);
    images_ += (images_.empty() ? "" : ":") + made.cuePath;
    return made;
  }

  // Starts the player in Audio CD mode (first in the mode order). cddbLine is Settings.ini line 14.
  TFormMyLirano& startCd(const QString& cddbLine = "^^^^0^0^") {
    BASS_CD_SetImages(images_.c_str());
    if (!QFileInfo::exists(app() + "Settings.ini"))
      write("Settings.ini", ("/rec\r\n10\r\n\r\n\r\n1\r\n0\r\n0^4^\r\n\r\n0\r\n120\r\n\r\n\r\n\r\n" + cddbLine + "\r\n").toStdString());
    TFormMyLirano& f = start();
    EXPECT_EQ(f.state().CurrentMode, 1);
    return f;
  }

  // The drive number of the first image (real drives come first).
  DWORD drive() const {
    BASS_CD_INFO info{};
    for (DWORD d = 0; BASS_CD_GetInfo(d, &info); ++d)
      if (std::string(info.name) == "img0") return d;
    return 0;
  }

  HSTREAM cdStream() const { return form->state().CdStreams[static_cast<size_t>(form->state().CdDrive)]; }

  // The tray poll lists the disc within a few ticks.
  bool waitForList(int lines) {
    return QTest::qWaitFor([&] { return form->ListBox1->count() == lines; }, 10000);
  }

  std::string images_;
};

}  // namespace cdtest
