/*
 * Runs the application and returns its result as exit status.
 */
#include "app/startup.hpp"

int main() { return pixlatch::app::run(); }
