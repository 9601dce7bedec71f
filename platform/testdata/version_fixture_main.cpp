// A program that exists only to carry an embedded version resource for the tests.
int main() {
    return 0;
}
