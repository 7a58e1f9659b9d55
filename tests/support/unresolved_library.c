/* A library that needs a function no library defines: the loader refuses to
   open it when it binds every symbol at once. */
void qz_test_function_nobody_defines(void);

void qz_test_entry(void)
{
    qz_test_function_nobody_defines();
}
