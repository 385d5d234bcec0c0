/* Tag reading (TagLib underneath): ID3v1/ID3v2, Vorbis comments, APE, MP4 and ASF tags. */
#ifndef LIRANO_PLATFORM_AUDIO_TAGS_H
#define LIRANO_PLATFORM_AUDIO_TAGS_H

#include "platform/audio/bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills a format text with the tags of the file behind a stream. Placeholders:
 *   %TITL title  %ARTI artist  %ALBM album  %GNRE genre  %YEAR year  %CMNT comment
 *   %TRCK track number  %COMP composer  %COPY copyright  %SUBT subtitle  %AART album artist
 *   %DISC disc number  %% a percent sign
 * Other text is copied. An absent tag gives empty text. The result stays valid until the next
 * TAGS_Read in the same thread; a bad handle gives empty text too. */
const char* TAGS_Read(DWORD handle, const char* fmt);
/* Same for a file path (no stream needed). */
const char* TAGS_ReadFile(const char* path, const char* fmt);

#ifdef __cplusplus
}
#endif

#endif
