/* Preloaded into the panel by scripts/soak-long: every HEAP_SAMPLE_SECONDS
 * (default 300) it appends one line to HEAP_SAMPLE_FILE:
 *   <seconds since start> <heap in use, bytes> <RSS, KiB> <arenas> <arena 0 in use> <arena 1 in use> ...
 * Heap in use is glibc's own count (mallinfo2: bytes in use in all arenas plus
 * blocks mapped on their own); an arena's figure is its current system memory
 * less the free chunks malloc_info lists for it. The program needs no hook of
 * its own, and sampling from a thread of ours changes nothing it does. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static FILE* g_out;
static unsigned g_interval = 300;

static long RssKiB(void)
{
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long rss = -1;
    if (!status)
        return -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmRSS: %ld kB", &rss) == 1)
            break;
    fclose(status);
    return rss;
}

/* malloc_info's XML, one <heap nr="N"> element per arena, then totals. */
static void WriteArenas(FILE* out)
{
    char* xml = NULL;
    size_t size = 0;
    FILE* memory = open_memstream(&xml, &size);
    if (!memory)
        return;
    malloc_info(0, memory);
    fclose(memory);
    int arenas = 0;
    for (const char* p = xml; (p = strstr(p, "<heap nr=")) != NULL; ++p)
        ++arenas;
    fprintf(out, " %d", arenas);
    const char* heap = xml;
    while ((heap = strstr(heap, "<heap nr=")) != NULL) {
        const char* end = strstr(heap, "</heap>");
        unsigned long long freeBytes = 0, current = 0, value = 0;
        for (const char* t = heap; (t = strstr(t, "<total type=")) != NULL && t < end; ++t)
            if (sscanf(strstr(t, "size=\""), "size=\"%llu\"", &value) == 1)
                freeBytes += value;
        const char* system = strstr(heap, "<system type=\"current\"");
        if (system && system < end)
            sscanf(system, "<system type=\"current\" size=\"%llu\"", &current);
        fprintf(out, " %llu", current > freeBytes ? current - freeBytes : 0);
        heap = end ? end : heap + 1;
    }
    free(xml);
}

static void* Sample(void* unused)
{
    (void)unused;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        const struct mallinfo2 info = mallinfo2();
        fprintf(g_out, "%ld %zu %ld", (long)(now.tv_sec - start.tv_sec), info.uordblks + info.hblkhd, RssKiB());
        WriteArenas(g_out);
        fputc('\n', g_out);
        fflush(g_out);
        sleep(g_interval);
    }
    return NULL;
}

__attribute__((constructor)) static void StartSampling(void)
{
    const char* path = getenv("HEAP_SAMPLE_FILE");
    if (!path || !*path)
        return;
    const char* interval = getenv("HEAP_SAMPLE_SECONDS");
    if (interval && atoi(interval) > 0)
        g_interval = (unsigned)atoi(interval);
    g_out = fopen(path, "a");
    if (!g_out)
        return;
    pthread_t thread;
    if (pthread_create(&thread, NULL, Sample, NULL) == 0)
        pthread_detach(thread);
}
