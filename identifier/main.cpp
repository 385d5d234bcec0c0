// Soniqa: names the song that is playing.
#include "identifier/core/Controller.h"

int main(int argc, char** argv) { return soniqa::runSoniqa(argc, argv); }
