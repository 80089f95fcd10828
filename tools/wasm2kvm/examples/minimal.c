/* The smallest module: its entry returns the sum of its first two arguments. */
int vmMain(int command, int a, int b) { return command == 0 ? a + b : -1; }
