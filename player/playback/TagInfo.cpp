// The tag panel: the tags of a listed file, read through a decode-only stream of its own so that the
// file playing is not disturbed.
#include <QLineEdit>

#include "platform/audio/bass.h"
#include "platform/audio/tags.h"
#include "player/shell/TFormMyLirano.h"

namespace {

struct TagField {
  const char* name;
  const char* label;
  const char* format;
};

constexpr TagField kTagFields[7] = {
    {"ed_TrackNr", "Track Nr", "%TRCK"}, {"ed_Title", "Title", "%TITL"}, {"ed_Artist", "Artist", "%ARTI"},
    {"ed_Album", "Album", "%ALBM"},      {"ed_Genre", "Genre", "%GNRE"}, {"ed_Year", "Year", "%YEAR"},
    {"ed_Comments", "Comments", "%CMNT"},
};

}  // namespace

void TFormMyLirano::CreateTagPanel() {
  for (int i = 0; i < 7; ++i) {
    const int top = 8 + i * 24;
    auto* caption = new TLabel(p_ID3info);
    caption->setCaption(kTagFields[i].label);
    caption->setGeometry(8, top + 3, 70, 15);
    auto* field = new QLineEdit(p_ID3info);
    controls::place(field, kTagFields[i].name, 80, top, 272, 21);
    field->setReadOnly(true);
    TagFields[static_cast<size_t>(i)] = field;
  }
  btn_ID3infoClose = new TButton(p_ID3info);
  controls::place(btn_ID3infoClose, "btn_ID3infoClose", 362, 4, 20, 18);
  btn_ID3infoClose->setCaption("x");
  btn_ID3infoClose->setFocusPolicy(Qt::NoFocus);
  connect(btn_ID3infoClose, &QPushButton::clicked, this, [this] { btn_ID3infoCloseClick(); });
}

void TFormMyLirano::ReadID3infoClick() {
  // Behind the lines of a CUE sheet there is no path of their own.
  if (!st.CueSheet.isEmpty() || st.ContextIndex < 0 || st.ContextIndex >= st.TrackPaths.size()) return;
  const QByteArray path = st.TrackPaths[st.ContextIndex].toUtf8();
  const HSTREAM stream = BASS_StreamCreateFile(path.constData(), 0, 0, BASS_STREAM_DECODE);
  if (!stream) return;
  p_ID3info->move(12, 193);
  if (FormHeight() < st.FrameHeight + 382) SetFormHeight(st.FrameHeight + 382);
  p_ID3info->show();
  p_ID3info->raise();
  for (int i = 0; i < 7; ++i)
    TagFields[static_cast<size_t>(i)]->setText(QString::fromUtf8(TAGS_Read(stream, kTagFields[i].format)));
  BASS_StreamFree(stream);
}

void TFormMyLirano::btn_ID3infoCloseClick() { p_ID3info->hide(); }
