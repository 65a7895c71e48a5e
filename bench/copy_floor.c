/* tavelmor_copy_floor FILE BYTES: the I/O of a conversion and nothing else,
 * in C, so that it pays no more to start than a C program must. Reads FILE
 * whole into one block in pieces as the converter does, writes BYTES bytes
 * (the converted size) to a temporary file in the same directory in large
 * blocks, fsyncs it, renames it over FILE and fsyncs the directory. The
 * bytes written are the input's, repeated; what they hold costs nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    READ_PIECE = 512 << 10,
    WRITE_BLOCK = 1 << 20,
    HUGE_PAGE = 2 << 20,
    WRITEBACK_STEP = 8 << 20,
};

static int fail(const char *what) {
    perror(what);
    return 2;
}

/* The block as the converter takes its message block: on huge pages where
 * whole ones fit inside it, so that both pay the same for memory. */
static unsigned char *make_block(size_t n) {
    unsigned char *block = malloc(n);
    if (block != NULL && n >= HUGE_PAGE) {
        const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
        const uintptr_t from = ((uintptr_t)block + page - 1) & ~(page - 1);
        const uintptr_t to = ((uintptr_t)block + n) & ~(page - 1);
        if (to > from) madvise((void *)from, to - from, MADV_HUGEPAGE);
    }
    return block;
}

/* Flushing behind the writes, as the converter does: a thread of its own
 * runs fdatasync whenever asked, so that the disk works while the next
 * blocks are written and the final fsync finds little left. */
struct syncer {
    int fd;
    pthread_mutex_t mutex;
    pthread_cond_t wake;
    int wanted, stopping, failed;
    pthread_t thread;
};

static void *sync_loop(void *arg) {
    struct syncer *s = arg;
    pthread_mutex_lock(&s->mutex);
    for (;;) {
        while (!s->wanted && !s->stopping) pthread_cond_wait(&s->wake, &s->mutex);
        if (!s->wanted) break;
        s->wanted = 0;
        pthread_mutex_unlock(&s->mutex);
        const int flushed = fdatasync(s->fd) == 0;
        pthread_mutex_lock(&s->mutex);
        if (!flushed) s->failed = 1;
    }
    pthread_mutex_unlock(&s->mutex);
    return NULL;
}

static void sync_signal(struct syncer *s, int *flag) {
    pthread_mutex_lock(&s->mutex);
    *flag = 1;
    pthread_mutex_unlock(&s->mutex);
    pthread_cond_signal(&s->wake);
}

static int write_all(int fd, const unsigned char *bytes, size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return 0;
        bytes += done;
        n -= (size_t)done;
    }
    return 1;
}

static void directory_of(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        snprintf(out, size, ".");
    } else if (slash == path) {
        snprintf(out, size, "/");
    } else {
        snprintf(out, size, "%.*s", (int)(slash - path), path);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE BYTES\n", argv[0]);
        return 1;
    }
    const char *path = argv[1];
    size_t remaining = strtoull(argv[2], NULL, 10);

    const int input = open(path, O_RDONLY | O_CLOEXEC);
    if (input < 0) return fail("open");
    struct stat status;
    if (fstat(input, &status) != 0) return fail("fstat");
    const size_t size = (size_t)status.st_size;
    unsigned char *block = make_block(size > 0 ? size : 1);
    if (block == NULL) return fail("malloc");
    size_t used = 0;
    for (;;) {
        const size_t want = size - used < READ_PIECE ? size - used : READ_PIECE;
        /* at the end, a read of nothing more meets end of file, as the
         * converter's probe does */
        unsigned char probe[4096];
        const ssize_t got = want > 0 ? read(input, block + used, want) : read(input, probe, sizeof probe);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail("read");
        if (got == 0 || want == 0) break;
        used += (size_t)got;
    }
    close(input);

    char directory[4096];
    directory_of(path, directory, sizeof directory);
    char temp[4200];
    snprintf(temp, sizeof temp, "%s/.copy-floor.XXXXXX", directory);
    const int output = mkostemp(temp, O_CLOEXEC);
    if (output < 0) return fail("mkostemp");
    if (used == 0) {
        block[0] = 0;
        used = 1;
    }
    /* each write as large as the converter's: for an input shorter than
     * that, from a block of the input repeated */
    const size_t first = remaining < WRITE_BLOCK ? remaining : WRITE_BLOCK;
    unsigned char *source = block;
    if (used < first) {
        source = malloc(first);
        if (source == NULL) return fail("malloc");
        for (size_t i = 0; i < first; i += used) memcpy(source + i, block, first - i < used ? first - i : used);
        used = first;
    }
    struct syncer syncer = {.fd = output};
    int syncing = 0;
    size_t at = 0;
    off_t written = 0;
    off_t unsent_from = 0;
    while (remaining > 0) {
        size_t n = remaining < used - at ? remaining : used - at;
        if (n > WRITE_BLOCK) n = WRITE_BLOCK;
        if (!write_all(output, source + at, n)) return fail("write");
        remaining -= n;
        at = (at + n) % used;
        written += (off_t)n;
        if (written - unsent_from >= WRITEBACK_STEP) {
            if (!syncing) {
                pthread_mutex_init(&syncer.mutex, NULL);
                pthread_cond_init(&syncer.wake, NULL);
                if (pthread_create(&syncer.thread, NULL, sync_loop, &syncer) != 0) return fail("pthread_create");
                syncing = 1;
            }
            sync_signal(&syncer, &syncer.wanted);
            unsent_from = written;
        }
    }
    if (syncing) {
        sync_signal(&syncer, &syncer.stopping);
        pthread_join(syncer.thread, NULL);
        if (syncer.failed) return fail("fdatasync");
    }
    if (fsync(output) != 0) return fail("fsync");
    if (close(output) != 0) return fail("close");
    if (rename(temp, path) != 0) return fail("rename");
    const int dir = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    if (source != block) free(source);
    free(block);
    return 0;
}
