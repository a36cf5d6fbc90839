// A program that calls nothing: the build links a layer's whole library
// into it to show that the layer needs nothing from the layers above it.
int main() {
    return 0;
}
