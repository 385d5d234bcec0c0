// The player's single run-time state, shared by every part of the player. One instance, owned by the
// main form and touched only on the user-interface thread. Handles are the audio library's (0 = none;
// a freed handle is set back to 0).
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

#include "platform/audio/bass.h"

struct PlayerState {
  // Modes: 0 = Audio Files, 1 = Audio CD, 2 = Net Radio.
  int CurrentMode = 0;
  int ModeSlot = 0;  // position 0..2 of the active mode in the user's mode order

  HSTREAM FileStream = 0;
  HSTREAM RadioStream = 0;
  std::array<HSTREAM, 10> CdStreams{};
  std::array<HSTREAM, 10> RipStreams{};
  int CdDrive = 0;

  int CurrentTrack = 0;    // playing line of ListBox1 (with a CUE sheet: the track number)
  QStringList TrackPaths;  // full path behind each line; also the hand-over list of opened files
  QString CueSheet;        // caret fields: count, file, then title and start of each track

  QString AudioExtensions;  // "*.mp3;*.ogg;..." every playable extension, each followed by ';'
  QString OpenDialogFilter; // "All Audio Files|...|CUE Files (*.cue)|*.cue|BASS built-in|..."
  QString AppDir;           // the program's folder with one trailing '/'

  std::array<uint32_t, 10> SoundFontHandles{};
  QString SoundFontList;  // paths, each followed by '^'
  bool MciMidiOpen = false;

  bool Closing = false;
  bool EndingWindows = false;
  int FrameHeight = 0;

  bool Paused = false;
  bool Stopped = true;
  QString ShownCaption;
  int SavedKeyboardSpeed = -1;
  int ContextIndex = 0;

  std::array<HFX, 7> EqFx{};
  BASS_DX8_PARAMEQ EqParams{};

  QString RecordDir;
  QString RipDir;
  int RecFormat = 0;
  int RecBitrate = 4;
  int RipFormat = 0;
  int RipBitrate = 4;

  QString RadioListPath;
  QStringList RadioList;
  int CurrentStation = 0;
  bool Recording = false;

  bool UseCddb = false;
  int CddbServer = 0;
  QString ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  QString ProxyPasswordLocked;  // a stored password this user's key cannot open, kept as stored

  bool UseIrRc = false;
  QString IrComPort;
  QString PowerState;
  QStringList IrCommands;

  // Text buffers handed to the audio library by pointer: it reads them at each connection.
  std::array<char, 100> ProxyBuffer{};
  std::array<char, 100> AgentBuffer{};

  // The open dialog's remembered folder and file name.
  QString OpenDialogFolder;
  QString OpenDialogFileName;

  // The search service of WebSearch (host, optionally with a port).
  QString SearchHost = QStringLiteral("www.google.com");
};
