// The entry of the in-process Windows test programs. GoogleTest's own main cannot be used:
// the program's objects bring WinMain along, and each program here is a console program.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
