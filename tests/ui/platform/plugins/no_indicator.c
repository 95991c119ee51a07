/* A library of the indicator's name without its functions. */
int vostrel_no_indicator_functions = 0;
