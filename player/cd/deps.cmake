# The CDDB look-up's HTTP GET (libcurl, bound lazily: opened on the first look-up).
target_link_libraries(lirano_player PUBLIC platform_http platform_threads)
