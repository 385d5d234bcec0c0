// The settings panel's "IR RC" page (the port, the two command sets and their grid, the other
// player's window class) and the wiring of the power glyph and of the receiver's port.
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>

#include "player/shell/TFormMyLirano.h"

void TFormMyLirano::CreateRemoteControls(QWidget* page) {
  remote_ = std::make_unique<lirano::remote::RemoteControl>();
  cb_useIRRC->setGeometry(6, 6, 94, 17);
  // Editable: a port the scan does not find (a udev alias, a pseudo-terminal) can be typed in.
  cbox_comPort->setGeometry(102, 4, 116, 21);
  cbox_comPort->setEditable(true);
  rb_lirano = new QRadioButton("Lirano", page);
  controls::place(rb_lirano, "rb_lirano", 222, 0, 80, 16);
  rb_lirano->setChecked(true);
  rb_mplayer = new QRadioButton("Mplayer", page);
  controls::place(rb_mplayer, "rb_mplayer", 222, 15, 80, 16);

  sg_rcComm->setGeometry(6, 32, 298, 72);
  sg_rcComm->setRowCount(30);
  sg_rcComm->setHorizontalHeaderLabels({"Command", "Status", "Rep."});
  sg_rcComm->setColumnWidth(0, 72);
  sg_rcComm->setColumnWidth(1, 137);
  sg_rcComm->setColumnWidth(2, 58);
  sg_rcComm->verticalHeader()->hide();
  sg_rcComm->verticalHeader()->setDefaultSectionSize(16);
  sg_rcComm->horizontalHeader()->setFixedHeight(18);
  sg_rcComm->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sg_rcComm->setSelectionBehavior(QAbstractItemView::SelectRows);
  sg_rcComm->setSelectionMode(QAbstractItemView::SingleSelection);

  auto* classLabel = new TLabel("Mplayer window class", page);
  classLabel->setGeometry(6, 110, 140, 16);
  ed_playerClass = new QLineEdit(page);
  controls::place(ed_playerClass, "ed_playerClass", 148, 108, 156, 20);
  ed_playerClass->setPlaceholderText(lirano::remote::RemoteControl::kDefaultOtherPlayerClass);

  Label32->setToolTip("Power On/Off");
  Label32->setCursor(Qt::PointingHandCursor);
  connect(Label32, &TLabel::clicked, this, [this] { Label32Click(); });
  connect(rb_lirano, &QRadioButton::clicked, this, [this] { rb_liranoClick(); });
  connect(rb_mplayer, &QRadioButton::clicked, this, [this] { rb_liranoClick(); });
  connect(sg_rcComm, &QTableWidget::cellDoubleClicked, this, [this] { sg_rcCommDblClick(); });

  auto& port = remote_->port;
  connect(&port, &platform::serial::SerialPort::carrierChanged, this,
          [this](qint64 timeNs, bool) { SerialPortNGRLSDEvent(timeNs); });
  connect(&port, &platform::serial::SerialPort::writeDone, this, [this] { SerialPortNGWriteDone(); });
  connect(&port, &platform::serial::SerialPort::lost, this, [this](const QString& why) { ReceiverPortLost(why); });
}
