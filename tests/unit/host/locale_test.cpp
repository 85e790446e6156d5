// With LC_ALL set to a comma-decimal locale, as a host program embedding the
// library may do, the host still writes numbers with '.': the displays, the
// number texts, and the toolbox's messages and reports (Orvaneerror,
// orvaneprint).
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "orvane_host.hxx"

// glibc keeps the LOCPATH search list of every locale it loads from there
// for the life of the process; LeakSanitizer reports it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

namespace {

// A de_DE.UTF-8 locale generated into a temporary LOCPATH for the test's
// lifetime; empty name when localedef cannot make it.
class CommaLocale {
public:
    CommaLocale()
    {
        char dir[] = "/tmp/zelvan-locale-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        m_dir = dir;
        const std::string command = "localedef -i de_DE -f UTF-8 '" + m_dir + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        setenv("LOCPATH", m_dir.c_str(), 1);
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
            m_active = true;
        }
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        if (!m_dir.empty()) {
            const std::string command = "rm -rf '" + m_dir + "'";
            (void)std::system(command.c_str());
        }
    }
    bool active() const { return m_active; }

private:
    std::string m_dir;
    bool m_active = false;
};

std::string shown(types::InternalType& value)
{
    std::wostringstream ostr;
    value.toString(ostr);
    return orvane::toUtf8(ostr.str());
}

TEST(CommaDecimalLocale, NumbersKeepTheirPoint)
{
    CommaLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "cannot generate de_DE.UTF-8 with localedef";
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << "the locale does not write decimal commas; the test proves nothing";

    types::Double scalar(2.5);
    EXPECT_EQ(shown(scalar), "2.5000\n");
    types::Double row(1, 2);
    const double values[2] = {1.5, 1e-10};
    row.set(values);
    EXPECT_EQ(shown(row), "   1.5000e+00   1.0000e-10\n");
    EXPECT_EQ(orvane::numtext::fixed(3.25, 1), "3.2");
    EXPECT_EQ(orvane::numtext::general(0.5, 15), "0.5");

    Orvaneerror(999, "%s: %.2f GHz, %g\n", "gpuDeviceInfo", 1.5, 0.25);
    EXPECT_EQ(orvane::takePendingError()->message, L"gpuDeviceInfo: 1.50 GHz, 0.25\n");

    std::string printed;
    orvane::ConsoleSink previous = orvane::setConsoleSink([&printed](const std::string& text) { printed += text; });
    orvaneprint("  Clock rate: %.2f GHz\n", 1.0);
    orvane::setConsoleSink(previous);
    EXPECT_EQ(printed, "  Clock rate: 1.00 GHz\n");

    // The scope is left as found: the process's own formatting is untouched.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
}

}  // namespace
