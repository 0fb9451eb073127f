#include "shell/client_startup.h"

int main(int argc, char** argv) {
    return hexar::RunClient(argc, argv);
}
