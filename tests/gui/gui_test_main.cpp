// Runs every registered dialog test class, or only those named on the
// command line before the Qt Test options ("gui_tests DialogLayoutTest -v2").
#include <QApplication>
#include <QTest>
#include <cstring>

#include "gui_test_support.h"

namespace gui_test {
std::vector<std::pair<const char*, TestFactory>>& Registry();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList only;
    QStringList testArgs{QString::fromLocal8Bit(argv[0])};
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        bool isClass = false;
        for (const auto& [name, factory] : gui_test::Registry())
            if (arg == QLatin1String(name)) isClass = true;
        (isClass ? only : testArgs) << arg;
    }
    int failures = 0;
    for (const auto& [name, factory] : gui_test::Registry()) {
        if (!only.isEmpty() && !only.contains(QLatin1String(name))) continue;
        std::unique_ptr<QObject> test = factory();
        failures += QTest::qExec(test.get(), testArgs);
    }
    return failures == 0 ? 0 : 1;
}
