// The form's controls at their design positions, under their form names, and their handler wiring.
#include <QAction>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>

#include "player/playback/TrackListBox.h"
#include "player/shell/ModeIcons.h"
#include "player/shell/TFormMyLirano.h"

namespace {

using controls::place;

using controls::make;

// Builds a coloured label; without a positive width it takes the width its caption needs at this
// moment, in the font inherited from the parent. Labels whose text grows later therefore need an
// explicit width.
TLabel* label(QWidget* parent, const char* name, const QString& caption, int left, int top, const char* colour,
              int width = -1, int height = 13) {
  auto* l = new TLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setCaption(caption);
  l->setStyleSheet(QString("color: %1;").arg(colour));
  l->move(left, top);
  l->resize(width > 0 ? width : l->sizeHint().width(), height);
  return l;
}

// With symbol set, the caption stays a plain character such as "4" while the button draws its
// symbol. Taking no focus keeps a click from moving the keyboard focus away from the control that
// has it.
TButton* button(QWidget* parent, const char* name, const QString& caption, int left, int top, int width, int height,
                bool symbol = false, const QString& hint = QString()) {
  auto* b = make<TButton>(parent, name, left, top, width, height);
  b->setSymbolFont(symbol);
  b->setCaption(caption);
  if (!hint.isEmpty()) b->setToolTip(hint);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

// Floating panels start hidden at the same place, (20,200) in the client area. The filled
// background is needed because they lie over other controls.
TPanel* floatingPanel(QWidget* parent, const char* name, int width, int height) {
  auto* panel = make<TPanel>(parent, name, 20, 200, width, height);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  panel->setAutoFillBackground(true);
  panel->hide();
  return panel;
}

}  // namespace

// Builds the form from the client area outwards, and the order matters. The info panel must come
// before the settings panel, because CreateRemoteControls wires Label32. Siblings created later
// are stacked above earlier ones, which lets the radio and floating panels cover the list
// controls. The handlers are connected last, when the controls and timers made here exist.
void TFormMyLirano::CreateControls() {
  client = new QWidget(this);
  client->setObjectName("ClientArea");
  setCentralWidget(client);
  // Set before the children are created so that they inherit it and label() measures with it. A
  // size in pixels keeps the text in proportion to the fixed pixel positions.
  QFont font("MS Sans Serif");
  font.setPixelSize(13);
  client->setFont(font);
  CreateTopArea();
  CreateInfoPanel();
  CreateTrackArea();
  CreateRadioPanels();
  CreateSettingsPanel();
  CreateFloatingPanels();
  CreateTray();
  CreateCdControls();
  Timer1 = new TTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(200);
  Timer2 = new TTimer(this);
  Timer2->setObjectName("Timer2");
  // The interval is only set here, not started. The timer's Tag is the tick count by which
  // ReceiverDisplayTick turns its pages, so another interval also changes how long a page stays.
  Timer2->setInterval(100);
  ConnectHandlers();
}

void TFormMyLirano::CreateTopArea() {
  CheckBoxFullDir = make<TCheckBox>(client, "CheckBoxFullDir", 9, 7, 97, 18);
  CheckBoxFullDir->setText("Play Full Dir");
  CheckBoxFullDir->setChecked(true);
  // Shares the top left corner with CheckBoxFullDir and also reaches over ChBoxRep (x 9 to 238),
  // so it starts hidden.
  CBCDdrives = make<TComboBox>(client, "CBCDdrives", 9, 4, 229, 22);
  CBCDdrives->hide();
  ChBoxRep = make<TCheckBox>(client, "ChBoxRep", 150, 7, 75, 17);
  ChBoxRep->setText("Repeat");
  ButtonOpen = button(client, "ButtonOpen", "Open", 9, 31, 74, 21);
  BLockUnlock = button(client, "BLockUnlock", "+", 93, 31, 30, 21);
  BLockUnlock->hide();
  ButtonPrev = button(client, "ButtonPrev", "9", 9, 58, 38, 21, true, "Back (B)");
  ButtonPlay = button(client, "ButtonPlay", "4", 53, 58, 30, 21, true, "Play (P)");
  ButtonPause = button(client, "ButtonPause", ";", 83, 58, 30, 21, true, "Pause (Space)");
  ButtonStop = button(client, "ButtonStop", "<", 113, 58, 30, 21, true, "Stop (S)");
  ButtonNext = button(client, "ButtonNext", ":", 150, 58, 38, 21, true, "Next (N)");
  // The transport buttons start disabled, and Qt gives a disabled button no clicks.
  for (TButton* b : {ButtonPrev, ButtonPlay, ButtonPause, ButtonStop, ButtonNext}) b->setEnabled(false);
  // The caption has a leading blank, unlike the radio's "="; symbolFor lists both, and they draw
  // the same circle.
  sb_decode = button(client, "sb_decode", " =", 193, 58, 41, 21, true, "Record");
  sb_decode->setStyleSheet("color: red;");
  chb_decodeAll = make<TCheckBox>(client, "chb_decodeAll", 196, 60, 80, 17);
  chb_decodeAll->setText("All Tracks");
  chb_decodeAll->hide();  // shown by the ripping part next to its button
  TrackBar1 = make<TTrackBar>(client, "TrackBar1", 240, 59, 164, 25);
  TrackBar1->setOrientation(Qt::Horizontal);
  // The slider clamps to this range, so the remote's volume steps need no check of their own: one
  // step up from 60 stays at 60.
  TrackBar1->setRange(0, 60);
  TrackBar1->setSingleStep(1);
  TrackBar1->setTickInterval(2);
  TrackBar1->setTickPosition(QSlider::TicksBelow);
}

void TFormMyLirano::CreateInfoPanel() {
  p_info = make<TPanel>(client, "p_info", 242, 2, 162, 55);
  p_info->setAutoFillBackground(true);
  // The selector names the panel, so the black background is not handed down to the labels inside
  // it.
  p_info->setStyleSheet("TPanel#p_info { background: black; }");
  Label29 = label(p_info, "Label29", "sleep", 2, 1, "grey");
  Label2 = label(p_info, "Label2", "Audio Files", 39, 1, "yellow", 60);
  Label23 = label(p_info, "Label23", "EQ", 101, 1, "grey");
  // The fixed 94 pixels leave room for changing text and end at x 101, where the "EQ" label's
  // column begins.
  Label1 = label(p_info, "Label1", "00   00:00", 7, 14, "white", 94, 22);
  QFont big = Label1->font();
  big.setPixelSize(17);
  big.setBold(true);
  Label1->setFont(big);
  // These labels were sized with the inherited 13-pixel font, so they are measured again after the
  // smaller one is set. That also replaces the 60 pixels given to Label2.
  for (TLabel* small : {Label29, Label2, Label23}) {
    QFont f = small->font();
    f.setPixelSize(11);
    small->setFont(f);
    small->resize(small->sizeHint().width(), 13);
  }
  Label33 = label(p_info, "Label33", "i", 101, 15, "white", 16, 16);
  Label33->setSymbolFont(true);
  Image1 = make<TLabel>(p_info, "Image1", 122, 3, 32, 32);
  Image1->setToolTip("Mode");
  // Picture 0 goes with mode 0, and the tray icon starts with the same one.
  Image1->setPixmap(ModeIcons::picture(0));
  Label3 = label(p_info, "Label3", "Track    Min   Sec", 6, 36, "red", 110);
  QFont small = Label3->font();
  small.setPixelSize(11);
  Label3->setFont(small);
  // The power glyph, hidden until OpenIrPort has opened the receiver's port. Its colour is also
  // state: TakeIrTab looks for "red" in the style sheet to decide whether the power is on, so the
  // colour names must stay in step with SetPowerGlyph.
  Label32 = label(p_info, "Label32", "=", 100, 33, "grey", 16, 16);
  Label32->setSymbolFont(true);
  Label32->hide();
  Label16 = label(p_info, "Label16", "0 dB", 123, 36, "yellow", 38);
  // Starts at y 53 in a panel 55 pixels high, so only its top 2 pixels would show unless the panel
  // is made taller.
  Label34 = label(p_info, "Label34", "", 2, 53, "yellow", 158, 28);
  Label34->hide();
}

void TFormMyLirano::CreateTrackArea() {
  // The left and right bars share x 4 and a width of 380, which the dB scale below them is spaced
  // for; moving or resizing one means adjusting the others.
  PBL = make<TProgressBar>(client, "PBL", 4, 88, 380, 10);
  PBR = make<TProgressBar>(client, "PBR", 4, 101, 380, 10);
  LabelL = label(client, "LabelL", "L", 389, 86, "red");
  LabelR = label(client, "LabelR", "R", 389, 99, "red");
  for (TLabel* l : {LabelL, LabelR}) {
    QFont bold = l->font();
    bold.setBold(true);
    l->setFont(bold);
  }
  // One string carries the whole scale, with blanks placing the marks under the bars. Changing the
  // font size or the number of blanks shifts the marks against the bars.
  Label12 = label(client, "Label12",
                  "- 40       - 20     - 12              - 6             - 3             - 1           0         +1   "
                  "            +3  dB",
                  0, 112, "black", 404);
  QFont scale = Label12->font();
  scale.setPixelSize(10);
  Label12->setFont(scale);
  Panel2 = make<TPanel>(client, "Panel2", 3, 129, 401, 55);
  Panel2->setFrameShape(QFrame::StyledPanel);
  Label30 = label(Panel2, "Label30", "00:00", 4, 3, "black", 34);
  Label30->hide();
  LabelOp = label(Panel2, "LabelOp", "", 128, 3, "red", 150);
  LabelOp->hide();
  PB1 = make<TProgressBar>(Panel2, "PB1", 5, 20, 391, 11);
  // A disabled widget receives no mouse events in Qt, so mouseUp and mouseMoved stay silent until
  // the bar is enabled.
  PB1->setEnabled(false);
  PB1->setStyleSheet("QProgressBar::chunk { background: rgb(0,128,0); }");
  Label9 = label(Panel2, "Label9", "00:00", 4, 36, "black", 393);
  // The ruler's marks are spaced with blanks, which only a narrow proportional font keeps in line.
  QFont ruler = Label9->font();
  ruler.setPixelSize(10);
  Label9->setFont(ruler);
  // Rows count from 0 here, while PlayListLine takes lines from 1.
  ListBox1 = make<TrackListBox>(client, "ListBox1", 2, 189, 402, 193);
  PM1 = new QMenu(this);
  PM1->setObjectName("PM1");
  Deletetrackfromlist = PM1->addAction("Delete track from list");
  Deletetrackfromlist->setObjectName("Deletetrackfromlist");
  ReadID3info = PM1->addAction("Read ID3 info");
  ReadID3info->setObjectName("ReadID3info");
}

void TFormMyLirano::CreateRadioPanels() {
  // Reaches from (2,2) to (238,128), over the open and transport buttons and the left part of the
  // level bars. It covers them because it is created later under the same parent.
  p_SelButtons = make<TPanel>(client, "p_SelButtons", 2, 2, 236, 126);
  p_SelButtons->setAutoFillBackground(true);  // covers the list modes' controls beneath it
  p_SelButtons->hide();
  // Lies over Panel2 and the upper part of the track list, with a filled background so that
  // neither shows through.
  p_radio = make<TPanel>(client, "p_radio", 2, 130, 402, 179);
  p_radio->setFrameShape(QFrame::StyledPanel);
  p_radio->setAutoFillBackground(true);
  p_radio->hide();
  Label4 = label(p_radio, "Label4", "", 6, 6, "black", 390);
  Label5 = label(p_radio, "Label5", "Not playing", 6, 24, "black", 390);
  Label6 = label(p_radio, "Label6", "", 6, 42, "black", 390);
  Label22 = label(p_radio, "Label22", "", 6, 60, "black", 390);
  // RunIrCommand reads this button's Tag to choose what Play does in radio mode.
  BnetRadioPause = button(p_radio, "BnetRadioPause", ";", 6, 150, 30, 21, true, "Pause Current Radio (Space)");
  BNetRadioStop = button(p_radio, "BNetRadioStop", "<", 40, 150, 30, 21, true, "Stop");
  BNetRadioRec = button(p_radio, "BNetRadioRec", "=", 74, 150, 30, 21, true, "Record");
  // The remote's Record command calls click() on BNetRadioRec, which Qt ignores while the button
  // is disabled.
  for (TButton* b : {BnetRadioPause, BNetRadioStop, BNetRadioRec}) b->setEnabled(false);
  CreateRadioListButtons();
}

void TFormMyLirano::CreateSettingsPanel() {
  p_settings = floatingPanel(client, "p_settings", 369, 166);
  PageControl1 = new QTabWidget(p_settings);
  place(PageControl1, "PageControl1", 2, 4, 316, 158);
  // The pages are created without a parent, and addTab hands them over to the tab widget, which
  // then owns them.
  auto* general = new QWidget;
  auto* order = new QGroupBox("Order", general);
  place(order, "GroupBoxOrder", 6, 4, 150, 120);
  const char* names[] = {"CBfirst", "CBsecond", "CBthird"};
  const char* captions[] = {"First", "Second", "Third"};
  TComboBox** boxes[] = {&CBfirst, &CBsecond, &CBthird};
  // Fills the three members through their addresses. For i = 1, CBsecond gets its label at y 50,
  // its box at y 64, Tag 1 and the preselected entry "Audio CD". The Tag records which place in
  // the order a box stands for.
  for (int i = 0; i < 3; ++i) {
    label(order, "", captions[i], 8, 16 + i * 34, "black");
    *boxes[i] = make<TComboBox>(order, names[i], 8, 30 + i * 34, 130, 21);
    (*boxes[i])->addItems({"Audio Files", "Audio CD", "Net Radio"});
    (*boxes[i])->Tag = i;
    (*boxes[i])->setCurrentIndex(i);
  }
  cbox_en32 = make<TCheckBox>(general, "cbox_en32", 166, 10, 140, 17);
  cbox_en32->setText("Sample Float");
  cbox_priority = make<TCheckBox>(general, "cbox_priority", 166, 34, 140, 17);
  cbox_priority->setText("Hight Priority");
  cbox_ontop = make<TCheckBox>(general, "cbox_ontop", 166, 58, 140, 17);
  cbox_ontop->setText("Always on Top");
  cbox_stray = make<TCheckBox>(general, "cbox_stray", 166, 82, 140, 17);
  cbox_stray->setText("Min to SysTray");
  PageControl1->addTab(general, "General");

  auto* audio = new QWidget;
  cb_audioMixer = make<TComboBox>(audio, "cb_audioMixer", 6, 6, 296, 21);
  // Ten rows of two columns; the widths 20 and 263 add up to 283, which leaves some of the 296
  // pixels for the frame and a scroll bar.
  sg_SF2 = new QTableWidget(10, 2, audio);
  place(sg_SF2, "sg_SF2", 6, 32, 296, 92);
  sg_SF2->horizontalHeader()->hide();
  sg_SF2->verticalHeader()->hide();
  sg_SF2->setColumnWidth(0, 20);
  sg_SF2->setColumnWidth(1, 263);
  sg_SF2->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A double click chooses a font file through the dialog; typing (or F2) edits the path by hand.
  sg_SF2->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  // With this policy Qt shows no menu of its own but emits customContextMenuRequested, which a
  // handler has to answer.
  sg_SF2->setContextMenuPolicy(Qt::CustomContextMenu);
  PageControl1->addTab(audio, "Audio");

  auto* cddb = new QWidget;
  chb_useCDDB = make<TCheckBox>(cddb, "chb_useCDDB", 6, 6, 120, 17);
  chb_useCDDB->setText("Use CDDB");
  cb_CDDBserver = make<TComboBox>(cddb, "cb_CDDBserver", 130, 4, 172, 21);
  edt_proxy = make<QLineEdit>(cddb, "edt_proxy", 6, 40, 180, 21);
  edt_port = make<QLineEdit>(cddb, "edt_port", 192, 40, 60, 21);
  edt_proxyuser = make<QLineEdit>(cddb, "edt_proxyuser", 6, 70, 120, 21);
  edt_proxypass = make<QLineEdit>(cddb, "edt_proxypass", 132, 70, 120, 21);
  // Only the display is masked; text() still returns the password as typed.
  edt_proxypass->setEchoMode(QLineEdit::Password);
  PageControl1->addTab(cddb, "CDDB");

  auto* ir = new QWidget;
  // The check box, the port box and the grid must exist before CreateRemoteControls runs, since it
  // uses them without creating them. It also replaces the geometry given here and raises the grid
  // from 0 to 30 rows, so lasting layout changes belong there.
  cb_useIRRC = make<TCheckBox>(ir, "cb_useIRRC", 6, 6, 120, 17);
  cb_useIRRC->setText("Use IR RC");
  cbox_comPort = make<TComboBox>(ir, "cbox_comPort", 130, 4, 100, 21);
  sg_rcComm = new QTableWidget(0, 3, ir);
  place(sg_rcComm, "sg_rcComm", 6, 30, 296, 96);
  CreateRemoteControls(ir);
  PageControl1->addTab(ir, "IR RC");

  // Both buttons are children of the panel, to the right of the tab widget, which ends at x 318,
  // so they stay in reach on whichever page is open.
  BordOk = button(p_settings, "BordOk", "Ok", 321, 130, 44, 25);
  BordClose = button(p_settings, "BordClose", "r", 343, 4, 22, 20, true);
}

void TFormMyLirano::CreateFloatingPanels() {
  p_EQ = floatingPanel(client, "p_EQ", 367, 177);
  static const char* sliderNames[] = {"tbar_80", "tbar_190", "tbar_440", "tbar_1000", "tbar_2400", "tbar_5600", "tbar_14000"};
  static const char* labelNames[] = {"lab_f1", "lab_f2", "lab_f3", "lab_f4", "lab_f5", "lab_f6", "lab_f7"};
  // One slider and one value label per band, 37 pixels apart. Band 2 is "tbar_440" at x 84 with
  // Tag 3, so the Tag counts from 1 while the arrays count from 0. The value 15 is the middle of
  // 0..30 and matches the label's initial "0".
  for (int band = 0; band < 7; ++band) {
    EqSliders[band] = make<TTrackBar>(p_EQ, sliderNames[band], 10 + 37 * band, 24, 25, 120);
    EqSliders[band]->setOrientation(Qt::Vertical);
    EqSliders[band]->setRange(0, 30);
    EqSliders[band]->setInvertedAppearance(true);  // position 0 at the top, as the classic slider
    EqSliders[band]->setValue(15);
    EqSliders[band]->Tag = band + 1;
    EqLabels[band] = label(p_EQ, labelNames[band], "0", 14 + 37 * band, 8, "black", 24);
  }
  // A single string labels the seven sliders, so its blanks have to follow their 37-pixel spacing.
  label(p_EQ, "", "80       190       440     1000     2400     5600    14000", 10, 148, "black", 270);
  label(p_EQ, "", "Hz", 282, 148, "black");
  label(p_EQ, "", "dB", 282, 8, "black");
  cbox_enEQ = make<TCheckBox>(p_EQ, "cbox_enEQ", 290, 60, 72, 17);
  cbox_enEQ->setText("Enable EQ");
  // A real letter x in the normal font, unlike the settings panel's "r", which is drawn as a cross
  // by the symbol font.
  btn_closeEQ = button(p_EQ, "btn_closeEQ", "x", 343, 4, 20, 18);

  p_sleep = floatingPanel(client, "p_sleep", 200, 100);
  // Runs right after its panel is created, as do the radio set and tag builders below, so each has
  // a panel to fill.
  CreateSleepPanel();
  p_recSet = floatingPanel(client, "p_recSet", 369, 166);
  ERecDir = make<QLineEdit>(p_recSet, "ERecDir", 6, 6, 300, 21);
  RGRecFileFormat = new QGroupBox("Record File Format", p_recSet);
  place(RGRecFileFormat, "RGRecFileFormat", 6, 32, 300, 80);
  static const char* formats[] = {"MP3", "AAC", "OGG", "FLAC", "APE", "WavPack", "WAVE file"};
  // Lays the formats out three to a row: i = 4 (APE) is in column 1 of row 1, at x 104 and y 38.
  // The shared parent makes the radio buttons exclusive, and the array index follows the order of
  // the names.
  for (int i = 0; i < 7; ++i) {
    RecFormatItems[i] = make<QRadioButton>(RGRecFileFormat, "", 6 + (i % 3) * 98, 18 + (i / 3) * 20, 94, 18);
    RecFormatItems[i]->setText(formats[i]);
  }
  cb_bitrate = make<TComboBox>(p_recSet, "cb_bitrate", 6, 118, 120, 21);
  // The entries run from low to high, so index 2 is 128 kbps; inserting one shifts the indexes
  // after it.
  cb_bitrate->addItems({"64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps", "320 kbps"});
  p_radioSet = floatingPanel(client, "p_radioSet", 369, 120);
  Ename = make<QLineEdit>(p_radioSet, "Ename", 6, 6, 300, 21);
  Eurl = make<QLineEdit>(p_radioSet, "Eurl", 6, 32, 300, 21);
  CreateRadioSetControls();
  p_ID3info = floatingPanel(client, "p_ID3info", 390, 180);
  CreateTagPanel();
  CreateRecordControls();
  CreateRadioRecording();
}

void TFormMyLirano::CreateTray() {
  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setObjectName("TrayIcon1");
  TrayIcon1->setIcon(QIcon(ModeIcons::picture(0)));
  // The form is the parent because setContextMenu does not take ownership of the menu. The menu is
  // created before CreateTrayMenu is called, and the icon is not made visible here.
  PUM1 = new QMenu(this);
  PUM1->setObjectName("PUM1");
  TrayIcon1->setContextMenu(PUM1);
  CreateTrayMenu();
}
