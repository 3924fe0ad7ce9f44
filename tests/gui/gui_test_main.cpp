// Runs every registered dialog test class, or only those named on the
// command line before the Qt Test options ("gui_tests DialogLayoutTest -v2").
#include <QApplication>
#include <QTest>

#include "gui_test_support.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList named;
    QStringList testArgs{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool isClass = false;
        for (const gui_test::TestClass& c : gui_test::Registry())
            isClass = isClass || arg == QLatin1String(c.name);
        (isClass ? named : testArgs) << arg;
    }
    int failures = 0;
    for (const gui_test::TestClass& c : gui_test::Registry()) {
        const bool wanted = named.isEmpty() ? c.when == gui_test::RunWhen::Always
                                            : named.contains(QLatin1String(c.name));
        if (!wanted) continue;
        std::unique_ptr<QObject> test = c.factory();
        failures += QTest::qExec(test.get(), testArgs);
    }
    return failures == 0 ? 0 : 1;
}
