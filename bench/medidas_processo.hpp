#pragma once
// CPU e memória residente de um processo pelo /proc, para as medidas que comparam processos.

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <unistd.h>

namespace brivo::bench {

/// Segundos de CPU (usuário + sistema) que o processo já gastou.
inline double segundos_cpu_de(pid_t pid) {
    std::ifstream f(fmt::format("/proc/{}/stat", pid));
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const auto fecha = s.rfind(')');
    std::istringstream campos(s.substr(fecha + 2));
    std::string c;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && campos >> c; ++i) {
        if (i == 14) utime = std::stoul(c);
        if (i == 15) stime = std::stoul(c);
    }
    return double(utime + stime) / sysconf(_SC_CLK_TCK);
}

/// A memória residente (VmRSS) em MiB.
inline double rss_mb(pid_t pid) {
    std::ifstream f(fmt::format("/proc/{}/status", pid));
    for (std::string l; std::getline(f, l);)
        if (l.starts_with("VmRSS:")) return std::stod(l.substr(6)) / 1024.0;
    return 0;
}

}  // namespace brivo::bench
