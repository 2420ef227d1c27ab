#include "app/shell.h"

int main(int argc, char** argv) {
  return kelv::app::run(argc, argv);
}
