/* A platform hook that leaves the empty name. */
int TAV_GetHostName(char *name)
{
    name[0] = '\0';
    return 0;
}
