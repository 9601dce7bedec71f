// Carries the precompiled header that every test program reuses (cmake/ZuTesting.cmake).
int main() {
    return 0;
}
