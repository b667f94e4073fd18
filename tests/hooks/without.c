/* A platform library without the hook function. */
int TAV_SomethingElse(char *name)
{
    (void)name;
    return 0;
}
