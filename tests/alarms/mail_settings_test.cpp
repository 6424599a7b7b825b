// The alarm mail's saved settings in a folder whose path has letters outside Latin-1: saved,
// read back with the password, and the password's file removed when it is emptied.
#include "alarms/mail_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::alarms;

TEST(MailSettingsStore, AFolderWithLettersOutsideLatin1KeepsTheSettingsAndThePassword)
{
    QTemporaryDir dir;
    // Made by the first save, as the user's settings folder is.
    const MailSettingsStore store(dir.filePath(QStringLiteral("Jiří/Měření/результаты/pliv")));
    MailSettings s;
    s.server = QStringLiteral("smtp.site.example:465");
    s.from = QStringLiteral("alarms@site.example");
    s.to = QStringLiteral("keeper@site.example");
    s.userName = QStringLiteral("Skleník 2");
    s.limitLitres = 2.5;
    s.emailActivity = {true, false, true};
    const QString password = QStringLiteral("heslo-ř-ж 7");
    ASSERT_EQ(store.save(s, password), QString());

    const MailSettingsStore::Load l = store.load(MailSettings{});
    EXPECT_EQ(l.problem, QString());
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.settings.server, s.server);
    EXPECT_EQ(l.settings.userName, s.userName);
    EXPECT_EQ(l.settings.limitLitres, 2.5);
    EXPECT_EQ(l.settings.emailActivity, s.emailActivity);
    EXPECT_EQ(l.password, password);
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{MailSettingsStore::PasswordFileName, MailSettingsStore::SettingsFileName}))
        << "no half-written file is left behind";

    ASSERT_EQ(store.save(s, QString()), QString());
    EXPECT_FALSE(QFile::exists(store.passwordPath()));
    EXPECT_EQ(store.load(MailSettings{}).password, QString());
}
