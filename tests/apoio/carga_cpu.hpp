#pragma once
// Carga de CPU para os testes que conferem o som com a máquina tomada: processos filhos em laço
// ocupado, cada um morto pelo pid.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace brivo::testes {

/// Os núcleos em que o teste pode rodar (o taskset dele, não os da máquina).
inline int nucleos_disponiveis() {
    cpu_set_t c;
    CPU_ZERO(&c);
    if (::sched_getaffinity(0, sizeof c, &c) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&c);
}

/// `n` processos filhos em laço ocupado. Cada um morre sozinho em `vida` (ou com quem o criou), e
/// o destrutor os mata pelo pid.
class CargaCpu {
public:
    explicit CargaCpu(int n, std::chrono::seconds vida = std::chrono::seconds(60)) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::alarm(static_cast<unsigned>(vida.count()));
                volatile unsigned long contador = 0;
                for (;;) contador = contador + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CargaCpu() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    }
    CargaCpu(const CargaCpu&) = delete;
    CargaCpu& operator=(const CargaCpu&) = delete;
    std::size_t processos() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace brivo::testes
