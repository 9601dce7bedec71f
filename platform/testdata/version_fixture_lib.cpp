// A shared library that exists only to carry an embedded version resource for the tests.
extern "C" int zuVersionFixture() {
    return 1;
}
