/* A small PE32 program standing in for the stub in the builder's tests: it holds an unsealed
   StubRecord (marker, zeros, 8 at offset 44) in its initialized data. */
#include <string.h>

__attribute__((used)) unsigned char TheStubRecord[60] = {
    'J', 'O', 'V', 0x01, 's', 'f', 'x', 0x02, [44] = 8,
};

int main(void) {
    volatile unsigned char *record = TheStubRecord;
    return record[42];
}
