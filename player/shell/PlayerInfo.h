// Reports from worker and callback threads to the form. A report carries its own copy of any text and
// the generation of the disc or stream it speaks of; it is queued to the user-interface thread, so the
// sender never waits for the window (the audio library joins its callback threads when it shuts down,
// and a sender waiting on the window then would deadlock).
#pragma once

#include <QString>
#include <QtGlobal>

namespace lirano::shell {

// The report codes and their effect on the window.
enum PlayerInfoCode : int {
  InfoRadioConnecting = 0,   // Label5 "connecting..."; Label4 and Label6 emptied
  InfoRadioOpenFailed = 1,   // Label5 with the library's error code (value); beep
  InfoRadioBuffering = 2,    // Label5 "buffering... %d%%" (value); Timer1 on, its tick count reset
  InfoRadioName = 3,         // Label5 = text
  InfoRadioBitRate = 4,      // Label6 = text
  InfoRadioTitle = 7,        // Label4 = text
  InfoRadioServerStatus = 8, // Label6 = text
  InfoRecordDumpEnded = 9,   // Label17 hidden, record and pause buttons back to their idle state (value = the dump)
  InfoRadioWmaPlaying = 10,  // Label5 "Playing Radio with WMA Stream."
  InfoCaption = 11,          // form caption = text
  InfoPressStop = 12,        // press ButtonStop
  InfoCdTrackEnded = 13,     // a CD track ended: value = stream handle << 32 | drive << 16 | track
};

struct PlayerInfo {
  int code = 0;
  qint64 value = 0;
  QString text;
  // The generation the sender started under; 0 is always current. A report from an older generation
  // (a disc that was changed, a stream that was replaced) is dropped.
  quint64 generation = 0;
};

}  // namespace lirano::shell
