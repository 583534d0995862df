// closed_link_main.cpp - the empty program each level of the runner is linked into whole (cmake/ClosedLink.cmake).
int main() { return 0; }
