// The open dialog's filter and the playable extensions, and their conversion to Qt's filter form.
#include <gtest/gtest.h>

#include "player/playback/OpenDialogFilter.h"
#include "player/shell/TFormMyLirano.h"

namespace {

// These tests call pure text functions with fixed input and need no form or sound. The plug-in
// formats are turned into a list of playable extensions and a classic filter of label and pattern
// pairs split by bars, which is then converted to Qt's form; the extension list in turn decides
// whether a file qualifies.
TEST(OpenDialogFilter, APlugInWithTwoFormatsAddsTwoPairsAndBothExtensionLists) {
  const auto result = open_dialog_filter::build({{{"FLAC", "*.flac;*.fla"}, {"WavPack", "*.wv"}}});
  EXPECT_EQ(result.audioExtensions, "*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;*.flac;*.fla;*.wv;");
  EXPECT_EQ(result.filter,
            "All Audio Files|*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;*.flac;*.fla;*.wv;*.cue|CUE Files (*.cue)|*.cue|"
            "BASS built-in|*.mp3;*.mp2;*.mp1;*.ogg;*.wav*;*.aif|FLAC (*.flac;*.fla)|*.flac;*.fla|WavPack (*.wv)|*.wv");
}

TEST(OpenDialogFilter, ClassicFilterBecomesQtFilter) {
  // A label that already shows its patterns is not given them twice; only its semicolons become
  // spaces. "All" has none, so they are added in brackets.
  EXPECT_EQ(open_dialog_filter::toQtFilter("All|*.a;*.b|CUE Files (*.cue)|*.cue|X (*.x;*.y)|*.x;*.y"),
            "All (*.a *.b);;CUE Files (*.cue);;X (*.x *.y)");
  EXPECT_EQ(open_dialog_filter::toQtFilter(""), "");
}

TEST(TrackListRules, AFileQualifiesWhenItsExtensionOccursInTheList) {
  const QString extensions = "*.mp3;*.mp2;*.mp1;*.ogg;*.wav;*.aif;";
  struct Case {
    const char* name;
    bool qualifies;
  };
  // The file's extension, dot included, is searched for as text in the list, so ".mp" and ".m"
  // qualify as parts of "*.mp3", while ".p3" never follows a dot there.
  for (const Case& c : {Case{"a.MP3", true}, Case{"x.mp", true}, Case{"song.ogg", true}, Case{"c.txt", false},
                        Case{"noextension", false}, Case{"sheet.cue", false}, Case{"/m/dir.mp3/readme", false},
                        Case{"tune.m", true}, Case{"a.p3", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TFormMyLirano::Qualifies(c.name, extensions), c.qualifies);
  }
}

TEST(PlaybackTexts, MinutesAndSecondsAndTheTimeRuler) {
  EXPECT_EQ(TFormMyLirano::FormatMinSec(0), "00:00");
  EXPECT_EQ(TFormMyLirano::FormatMinSec(65), "01:05");
  EXPECT_EQ(TFormMyLirano::FormatMinSec(6000), "100:00");
  const QString gap21(21, ' '), gap22(22, ' '), gap20(20, ' ');
  // The marks stand at the quarters of the length in whole seconds: 7 / 4 = 1, 14 / 4 = 3, 21 / 4
  // = 5, then 7.
  EXPECT_EQ(TFormMyLirano::TimeRuler(7), "00:00" + gap21 + "00:01" + gap22 + "00:03" + gap22 + "00:05" + gap20 + "00:07");
  EXPECT_EQ(TFormMyLirano::TimeRuler(1), "00:00" + gap21 + "00:00" + gap22 + "00:00" + gap22 + "00:00" + gap20 + "00:01");
}

}  // namespace
