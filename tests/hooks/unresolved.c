/* A platform library whose hook calls a function that no library provides:
 * loaded with immediate binding it is refused, so the hook is skipped, where
 * lazy binding would end the caller at the hook's first call. */
void TAV_PlatformNameOf(char *name);

int TAV_GetHostName(char *name)
{
    TAV_PlatformNameOf(name);
    return 0;
}
