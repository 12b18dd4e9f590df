#pragma once

#include "LinkEvent.h"

#include <QString>

// The words the traffic record, its view and the audit log show for a link
// event. Nothing reads them back: whoever counts events takes the value.
QString linkEventWords(const LinkEvent &event);

// The clients a refusal event names, then why: "client from 10.0.0.9 WHY"
// for the one just now, "3 clients from 10.0.0.9 WHY" for those summed up
// (RefusedClients), "... from other addresses WHY" for the rest.
QString refusedClientsWords(const LinkEvent &event, const QString &why);
