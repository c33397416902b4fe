#include "tools/image/spawn.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/image/errors.h"

namespace dunmere::image {

run_result run_program(const std::vector<std::string>& argv, const std::string& cwd) {
    run_result r;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipefd[2];
    if (pipe(pipefd) != 0) {
        r.output = std::string("pipe: ") + strerror(errno);
        return r;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        r.output = std::string("fork: ") + strerror(errno);
        close(pipefd[0]);
        close(pipefd[1]);
        return r;
    }
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            dprintf(2, "%s: %s\n", cwd.c_str(), strerror(errno));
            _exit(127);
        }
        execvp(args[0], args.data());
        dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    close(pipefd[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n > 0) r.output.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(pipefd[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.output += "killed by signal " + std::to_string(WTERMSIG(st)) + "\n";
    return r;
}

void run_checked(const std::vector<std::string>& argv, const std::string& cwd) {
    const run_result r = run_program(argv, cwd);
    if (r.status == 0) {
        if (!r.output.empty()) fputs(r.output.c_str(), stderr);
        return;
    }
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    throw refused(argv[0] + " failed (status " + std::to_string(r.status) + "): " + cmd + "\n" + r.output);
}

}  // namespace dunmere::image
