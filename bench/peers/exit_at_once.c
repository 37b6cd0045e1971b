// Stand-in for the ERP write tool: takes its arguments and ends at once.
int main(void) { return 0; }
