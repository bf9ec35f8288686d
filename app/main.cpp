#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    int code = tarvex::app::run();
    // Nothing is torn down at exit: commands still running on the executor are simply
    // dropped, and a tunnel that is up stays up.
    std::fflush(nullptr);
    std::_Exit(code);
}
