// The alarm mail's saved settings ("mail.conf"), as read at start. Whatever the text, reading
// it names a line or gives settings within their ranges; settings that were read are saved as
// a text that reads back to the same settings.
#include "alarms/mail_settings.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace pliv::alarms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    MailSettings defaults;
    defaults.server = QStringLiteral("smtp.example:465");
    QString error;
    const MailSettings read = MailSettingsStore::parse(text, defaults, &error);
    if (!error.isEmpty()) {
        PLIV_FUZZ_CHECK(error.startsWith(QLatin1String("line ")));
        PLIV_FUZZ_CHECK(read.server == defaults.server && read.limitLitres == defaults.limitLitres);
        return 0;
    }
    PLIV_FUZZ_CHECK(std::isfinite(read.limitLitres) && read.limitLitres >= 0 && read.limitLitres <= 300);

    // Saved and read again: the same text once more, so a restart keeps what was saved.
    const QByteArray saved = MailSettingsStore::format(read);
    QString again;
    const MailSettings reread = MailSettingsStore::parse(saved, MailSettings{}, &again);
    PLIV_FUZZ_CHECK(again.isEmpty());
    PLIV_FUZZ_CHECK(MailSettingsStore::format(reread) == saved);
    return 0;
}
