/* Served by gdbserver in gdbserver_test. The array stands for the receiver's
   loader RAM window; the linker places it at 0x09000000. */
__attribute__((section(".kvram"), aligned(4096), used)) volatile unsigned char kvram[128 * 1024];

int main(void) {
    return kvram[0];
}
