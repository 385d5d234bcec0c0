// The player's small stand-alone routines: a one-line input dialog, a folder picker, fields of
// '^'-terminated lists, process and window look-up, keys sent to another program's window, a delay that
// keeps the window alive, system error texts, program start, the receiver display's character set,
// monitor power and keyboard repeat speed. None keeps state; all run on the main thread; every routine
// reports failure through its result (false, 0, -1 or empty text) and never shows a message.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/desktop/X11Desktop.h"

namespace platform::vcl {
class ListBox;
}

namespace MyUtils {

using WindowHandle = platform::desktop::WindowId;

// One-line text entry through the dialog service; true on "Ok" (text replaced).
bool InputText(const QString& caption, const QString& prompt, bool masked, QString& text);

// Folder picker through the dialog service; a folder that does not exist is emptied first.
bool BrowseFolder(const QString& title, QString& folder);

// Fields numbered from 1, each followed by the separator: the fields first..first+count-1 with the
// separators between them, without the last character (the run's closing separator).
QString GetField(const QString& text, int first, int count, QChar separator = u'^');

// True when another process runs a program file of the same name as this one.
bool InstanceRunning();

// The last other process running the program file `path` (compared ignoring case), 0 when none.
pid_t FindInstanceProcess(const QString& path);

// The process that owns a window, 0 when unknown.
pid_t WindowProcessId(WindowHandle window);

// The topmost top-level window of process `pid` whose class (when not null) and caption (when not
// null) match exactly; 0 when none.
WindowHandle FindProcessWindow(pid_t pid, const QString& className = QString(), const QString& caption = QString());

// Asks the process to end; true when the request was delivered.
bool KillProcess(pid_t pid);

// Appends folder + name of every file matching `mask` in `folder`, in the order the system lists them,
// then does the same for every sub-folder whose name does not start with '.'.
void ScanFolderTree(QStringList& list, const QString& folder, const QString& mask);

// The widest line in the list's font plus 10 pixels becomes its horizontal scroll extent.
void FitListWidth(platform::vcl::ListBox* listBox);

// Sends a key to another program's window; nothing when the window no longer exists.
void SendKeyToWindow(WindowHandle window, unsigned virtualKey, unsigned modifiers, int holdMs, bool extended);

// Returns after `ms` milliseconds, handling pending events every 10 ms.
void Delay(int ms);

// The system's text for an error code (its low 16 bits).
QString SystemErrorText(int code);

// Starts a program without a shell. The command line is the program's path alone (spaces and all)
// when that is an existing program; otherwise it is split into arguments, double quotes grouping.
// Position and size, when given (not -1), reach the program as the X11 "-geometry" option.
// Returns the process id, 0 when the start failed.
pid_t StartProgram(const QString& commandLine, int x = -1, int y = -1, int width = -1, int height = -1);

// The receiver display's bytes for a text: the text in the Windows-1251 code page (characters it lacks
// become '?'), with the Cyrillic letters 192..255 replaced by the display's own codes.
QByteArray LcdCharset(const QString& text);

void MonitorOn();
void MonitorLowPower();

// The major version of the running system (the kernel's), -1 when it cannot be read.
int OsMajorVersion();

// A text made usable as one file name inside a folder: backslash, slash, colon, asterisk, question mark,
// double quote, less-than, greater-than, vertical bar and control characters become '_'; a name of dots
// only ("." or "..") or an empty name becomes underscores, and the name is cut to at most 200 bytes of
// UTF-8 at a character boundary, so the result never leaves its folder.
QString SafeFileName(const QString& text);

// Every space becomes '+'; nothing else is escaped.
QString SpacesToPlus(const QString& text);

// Keyboard repeat speed 0..31; -1 when it cannot be read.
int GetKeyboardSpeed();
void SetKeyboardSpeed(int speed);

}  // namespace MyUtils
