// The Audio CD mode's own state and rules, owned by the form: the CDDB client and its servers, the
// request texts, and which list a CDDB answer belongs to.
#pragma once

#include <QString>
#include <QStringList>

#include "player/cd/CddbClient.h"

namespace lirano::cd {

// The 11 lines of the server list: host, one space, location text. The hosts can be replaced by the
// environment's LIRANO_CDDB_HOST (host[:port]) for every line, e.g. for a local server.
QStringList cddbServerLines();
// The host of a server line: its text up to the first space.
QString cddbHostOf(const QString& serverLine);
// "&hello=BrevoInc+<host>+Lirano+1.0.14&proto=5"; the hello host is LIRANO_CDDB_HELLO_HOST or
// "localhost", reduced to the characters a host name may have.
QString cddbHelloPart();
QString cddbQueryPath(const QString& discIdentification);
QString cddbReadPath(const QString& category, const QString& discId);

class CdPlayback {
 public:
  CddbClient cddb;
  // Counts the track lists read; a CDDB answer renames only the list it was asked for.
  quint64 listGeneration = 0;
  quint64 cddbGeneration = 0;  // the list the request in flight belongs to
};

}  // namespace lirano::cd
