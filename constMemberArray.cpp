// constMemberArray: print two fixed records, one labelled line each, then pause.

#include <cstdlib>
#include <iostream>

class Test {
public:
    // The values are plain numbers in a fixed order; the order is the interface.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
    Test(int first, int second, int third) : i(first), j(second), k(third) {}

    // std::endl, not '\n': the line must be out before main() hands the same
    // output to the command interpreter.
    void printElems() const
    {
        std::cout << "Test object array: i : " << i << ", j : " << j << ", k : " << k << std::endl;
    }

private:
    const int i;
    const int j;
    const int k;
};

int main()
{
    const Test first(0, 1, 2);
    const Test second(-3, 5, -73);

    first.printElems();
    second.printElems();

    // Lines lost to a full disk or a closed stream must not pass for a
    // successful run. Say so before the pause, while a console is still open.
    const bool written = static_cast<bool>(std::cout);
    if (!written) {
        std::cerr << "constMemberArray: cannot write to standard output\n";
    }

    // The command is a fixed string, so nothing from outside reaches the
    // interpreter. Whether it could wait for a key is its own business and
    // does not change how this run ends.
    static_cast<void>(std::system("pause")); // NOLINT(cert-env33-c)

    return written ? EXIT_SUCCESS : EXIT_FAILURE;
}
