// A player form for tests: built in a scratch app folder of the test's own, with the real audio engine
// on no sound device (the sound server is made unreachable) and the scripted dialog service answering.
// Also a small WAVE writer for audio files of a given length.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "player/playback/TrackListBox.h"
#include "player/shell/TFormMyLirano.h"

namespace playertest {

// 16-bit stereo 44100 Hz WAVE of `seconds` seconds (a quiet 440 Hz tone).
inline std::string waveBytes(double seconds, int rate = 44100) {
  const uint32_t frames = static_cast<uint32_t>(seconds * rate);
  const uint32_t dataBytes = frames * 4;
  std::string out;
  auto put32 = [&out](uint32_t v) { for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF); };
  auto put16 = [&out](uint16_t v) { out += static_cast<char>(v & 0xFF); out += static_cast<char>(v >> 8); };
  out += "RIFF";
  put32(36 + dataBytes);
  out += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(2);
  put32(static_cast<uint32_t>(rate));
  put32(static_cast<uint32_t>(rate) * 4);
  put16(4);
  put16(16);
  out += "data";
  put32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
    put16(static_cast<uint16_t>(s));
    put16(static_cast<uint16_t>(s));
  }
  return out;
}

inline int qtArgc = 1;
inline char qtArg0[] = "player-test";
inline char* qtArgv[] = {qtArg0, nullptr};

inline QApplication& application() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    return new QApplication(qtArgc, qtArgv);
  }();
  return *app;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No sound server: the engine's default device is then "No sound", which plays in real time.
    if (!useSoundServer()) setenv("PULSE_SERVER", "unix:/nonexistent/lirano-test", 1);
    setenv("XDG_CONFIG_HOME", (appDir.str() + "/config").c_str(), 1);
    application();
  }
  void TearDown() override { form.reset(); }

  virtual bool useSoundServer() const { return false; }

  QString app() const { return QString::fromStdString(appDir.str()) + "/"; }

  TFormMyLirano& start(const QStringList& arguments = {}) {
    StartOptions options;
    options.appDir = QString::fromStdString(appDir.str());
    options.arguments = arguments;
    options.singleInstance = false;
    options.keyFile = app() + "config/user.key";
    options.restartProgram = restartProgram;
    form = std::make_unique<TFormMyLirano>(options);
    return *form;
  }

  // Closes the form the way the user does (FormClose runs, Settings.ini is written).
  void closeForm() {
    form->close();
    form.reset();
  }

  QString write(const std::string& name, const std::string& content) const {
    return QString::fromStdString(appDir.write(name, content).string());
  }
  QString wave(const std::string& name, double seconds = 1.0) const { return write(name, waveBytes(seconds)); }

  QStringList listLines() const {
    QStringList lines;
    for (int i = 0; i < form->ListBox1->count(); ++i) lines << form->ListBox1->item(i)->text();
    return lines;
  }

  QStringList settingsLines() const {
    QFile file(app() + "Settings.ini");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.endsWith("\r\n"));
    text.chop(2);
    return text.split("\r\n");
  }

  QString restartProgram;  // what the player starts to restart itself (empty: nothing)
  testenv::TempDir appDir;
  testenv::ScriptedDialogsGuard dialogs;
  std::unique_ptr<TFormMyLirano> form;
};

}  // namespace playertest
