/* A platform hook that leaves the default host name as it is. */
int TAV_GetHostName(char *name)
{
    (void)name;
    return 0;
}
