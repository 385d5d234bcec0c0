// The record settings panel p_recSet (folder, format and bitrate of radio recordings and of ripping and
// converting), the controls of converting, and radio recording file names.
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>

#include "player/convert/ConversionJob.h"
#include "player/convert/EncoderCommands.h"
#include "player/shell/MyUtils.h"
#include "player/shell/TFormMyLirano.h"

namespace {

using controls::place;

// The right mouse button released over a button (the classic OnMouseUp with mbRight).
class RightButtonUp : public QObject {
 public:
  RightButtonUp(QObject* parent, std::function<void(QObject*)> handler) : QObject(parent), handler_(std::move(handler)) {}

 protected:
  // Returning true swallows the right-button release, so the button itself does not see it; other
  // events go on to the button unchanged. The type test must come first, because the cast is valid
  // only for a mouse event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
      handler_(watched);
      return true;
    }
    return false;
  }

 private:
  std::function<void(QObject*)> handler_;
};

// The parent owns the button. Without a focus policy, a click on it leaves the keyboard focus
// where it was.
TButton* panelButton(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height) {
  auto* b = new TButton(parent);
  place(b, name, left, top, width, height);
  b->setCaption(caption);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

}  // namespace

// Finishes the record and convert controls. The radio items, p_recSet, p_radio, sb_decode,
// BNetRadioRec and LabelOp are used here without being created, so they must exist before this
// runs.
void TFormMyLirano::CreateRecordControls() {
  static const char* items[] = {"MP3 file", "AAC file", "OGG file", "FLAC file", "APE file", "WV file", "WAVE file"};
  // The position of a caption is its format number, so the captions must keep the order of the
  // tables behind formatExtension.
  for (int i = 0; i < lirano::convert::kFormatCount; ++i) {
    RecFormatItems[i]->setText(items[i]);
    connect(RecFormatItems[i], &QRadioButton::clicked, this, [this] { RGRecFileFormatClick(); });
  }
  BRecDir = panelButton(p_recSet, "BRecDir", ">>", 310, 6, 28, 21);
  BRecDir->setToolTip("Select Directory");
  RecSetOk = panelButton(p_recSet, "RecSetOk", "Ok", 240, 136, 66, 23);
  BRecSetClose = panelButton(p_recSet, "BRecSetClose", "x", 345, 4, 20, 18);
  connect(BRecDir, &QPushButton::clicked, this, [this] { BRecDirClick(); });
  connect(RecSetOk, &QPushButton::clicked, this, [this] { RecSetOkClick(); });
  connect(BRecSetClose, &QPushButton::clicked, this, [this] { BRecSetCloseClick(); });

  Label17 = new TLabel(p_radio);
  Label17->setObjectName("Label17");
  Label17->setCaption("Record");
  Label17->setStyleSheet("color: red; font-weight: bold;");
  Label17->move(110, 154);
  Label17->resize(60, 13);
  Label17->hide();

  // The small box sits on the record button's corner; with a caption it would cover the button's middle.
  chb_decodeAll->setText(QString());
  chb_decodeAll->resize(13, 13);
  chb_decodeAll->setToolTip("All Tracks");
  chb_decodeAll->raise();
  LabelOp->setStyleSheet("color: red; font-weight: bold;");
  connect(sb_decode, &QPushButton::clicked, this, [this] { sb_decodeClick(); });
  // One filter serves both buttons; the watched object it passes on tells BNetRadioRecMouseUp
  // which of them was clicked.
  auto* rightButton = new RightButtonUp(this, [this](QObject* sender) { BNetRadioRecMouseUp(sender); });
  sb_decode->installEventFilter(rightButton);
  BNetRadioRec->installEventFilter(rightButton);

  lirano::convert::ConversionJob::Hooks hooks;
  hooks.progress = [this](const QString& text) { LabelOp->setCaption(text); };
  // Pending events run inside this call, so clicks and other handlers of the form can run before
  // the job gets control back.
  hooks.letEventsRun = [] { QCoreApplication::processEvents(); };
  conversion_ = std::make_shared<lirano::convert::ConversionJob>(std::move(hooks));
}

// Opens the one settings panel for either purpose: ripping when the click came from sb_decode,
// radio recording otherwise. It fills the panel from the matching settings.
void TFormMyLirano::BNetRadioRecMouseUp(QObject* sender) {
  const bool rip = sender == sb_decode;
  const int layoutHeight = st.FrameHeight + (rip ? 382 : 309);
  // The form only grows to make room for the panel; a taller form keeps its height.
  if (FormHeight() < layoutHeight) SetFormHeight(layoutHeight);
  p_recSet->move(48, rip ? 220 : 140);
  ERecDir->setText(rip ? st.RipDir : st.RecordDir);
  // The stored number is clamped because it indexes RecFormatItems next: a stored 9 selects item
  // 6.
  const int format = std::clamp(rip ? st.RipFormat : st.RecFormat, 0, lirano::convert::kFormatCount - 1);
  RecFormatItems[static_cast<size_t>(format)]->setChecked(true);
  cb_bitrate->setCurrentIndex(std::clamp(rip ? st.RipBitrate : st.RecBitrate, 0, lirano::convert::kBitrateCount - 1));
  // RecSetOkClick reads this mark to know which group of settings to write.
  p_recSet->Tag = rip ? 1 : 0;
  // setChecked does not emit clicked, so the bitrate box has to be brought in line by hand.
  RGRecFileFormatClick();
  p_recSet->show();
  p_recSet->raise();
}

// With no item checked the format counts as WAVE, which leaves the bitrate box disabled.
void TFormMyLirano::RGRecFileFormatClick() {
  int format = lirano::convert::kWaveFormat;
  for (int i = 0; i < lirano::convert::kFormatCount; ++i)
    if (RecFormatItems[i]->isChecked()) format = i;
  cb_bitrate->setEnabled(lirano::convert::usesBitrate(format));
}

void TFormMyLirano::BRecDirClick() {
  QString folder = ERecDir->text();
  // The folder goes in as the starting value and comes back changed; the edit box takes it only
  // when the dialog reports success.
  if (MyUtils::BrowseFolder("Select Directory to Save Recorded Tracks", folder)) ERecDir->setText(folder);
}

// A format that is checked but disabled is not accepted: the loop skips it and WAVE is stored
// instead.
void TFormMyLirano::RecSetOkClick() {
  int format = lirano::convert::kWaveFormat;
  for (int i = 0; i < lirano::convert::kFormatCount; ++i)
    if (RecFormatItems[i]->isChecked() && RecFormatItems[i]->isEnabled()) format = i;
  // An empty selection in the box reads as -1 and is stored as 0.
  const int bitrate = std::max(0, cb_bitrate->currentIndex());
  // An emptied folder box keeps the folder: an empty folder would mean "wherever the player runs".
  const QString folder = ERecDir->text().trimmed();
  if (p_recSet->Tag == 1) {
    if (!folder.isEmpty()) st.RipDir = folder;
    st.RipFormat = format;
    st.RipBitrate = bitrate;
  } else {
    if (!folder.isEmpty()) st.RecordDir = folder;
    st.RecFormat = format;
    st.RecBitrate = bitrate;
  }
  p_recSet->hide();
}

// Hides the panel without storing anything; the next opening fills it from the settings again.
void TFormMyLirano::BRecSetCloseClick() { p_recSet->hide(); }

QString TFormMyLirano::RecFileName(const QString& ext) {
  // Each station takes three entries of RadioList and stations count from 1: station 2 starts at
  // entry 3. Station 0 gives -3, which the next line turns into an empty name.
  const int entry = 3 * (st.CurrentStation - 1);
  const QString station = entry >= 0 && entry < st.RadioList.size() ? st.RadioList[entry] : QString();
  // filePath puts AppDir in front of a relative RecordDir and leaves an absolute one as it is.
  return lirano::convert::recordFileName(QDir(st.AppDir).filePath(st.RecordDir), station, Label4->text(), ext);
}
