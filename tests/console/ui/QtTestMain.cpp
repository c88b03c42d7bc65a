// The entry of every console window test: one QApplication on the offscreen
// platform (unless the caller chose another) for all test cases.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS(); // listing the cases needs no windows
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
