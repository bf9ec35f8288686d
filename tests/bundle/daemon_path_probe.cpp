// Prints where the program finds the WireGuard daemon. The bundle test places this program
// where the application goes in the bundle, so the answer shows that the bundle's layout
// and the program's lookup agree.
#include "vpn/macos/daemon_path.hpp"

#include <cstdio>

int main()
{
    std::printf("%s\n", tarvex::vpn::macos::boringtun_path().c_str());
    return 0;
}
