/* Opens the first TARN scanner and tells whether it answers.
 *
 *   tarn-virtual-scanner -- ./device_info      (no hardware needed)
 */
#include <stdio.h>
#include <string.h>

#include <tarn/tarnusb.h>

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    printf("usage: %s\nOpens the first TARN scanner and closes it again.\n", argv[0]);
    return 0;
  }
  uint32_t rc = TARNUSB_Initialize();
  if (rc != TARNUSB_OK) {
    fprintf(stderr, "TARNUSB_Initialize failed: %u\n", rc);
    return 1;
  }
  TarnDevice* device = NULL;
  rc = TARNUSB_OpenDevice(&device, NULL);
  if (rc != TARNUSB_OK) {
    fprintf(stderr, "no scanner found (%u); without hardware run: tarn-virtual-scanner -- %s\n", rc, argv[0]);
    TARNUSB_Finalize();
    return 2;
  }
  printf("scanner opened\n");
  rc = TARNUSB_CloseDevice(device);
  TARNUSB_Finalize();
  return rc == TARNUSB_OK ? 0 : 1;
}
