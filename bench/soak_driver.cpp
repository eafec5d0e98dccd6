#include "bench/observe.h"
int main(){return 0;}
