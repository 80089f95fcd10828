/* A stand-in for the HTTP transfer library that has every entry point the client
   binds but curl_multi_fdset, so that binding must fail and unload it again. */
void* curl_version(void) { return 0; }
void* curl_easy_init(void) { return 0; }
int curl_easy_setopt(void) { return 0; }
int curl_easy_perform(void) { return 0; }
void curl_easy_cleanup(void) {}
int curl_easy_getinfo(void) { return 0; }
void* curl_easy_duphandle(void) { return 0; }
void curl_easy_reset(void) {}
const char* curl_easy_strerror(void) { return ""; }
void* curl_multi_init(void) { return 0; }
int curl_multi_add_handle(void) { return 0; }
int curl_multi_remove_handle(void) { return 0; }
int curl_multi_perform(void) { return 0; }
int curl_multi_cleanup(void) { return 0; }
void* curl_multi_info_read(void) { return 0; }
const char* curl_multi_strerror(void) { return ""; }
