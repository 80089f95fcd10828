/* A call of a function that is neither defined nor in the system-call list. */
int trap_NotListed(int value);

int vmMain(int command, int a) { return trap_NotListed(command + a); }
