#pragma once
// CPU e memória residente de um processo pelo /proc, para as medidas que comparam processos.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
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

// O pid do processo filho mais novo com esse nome (o baresip sob `timeout`).
inline pid_t pid_filho(pid_t pai, const std::string& nome) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto n = e.path().filename().string();
        if (!std::all_of(n.begin(), n.end(), ::isdigit)) continue;
        std::ifstream f(e.path() / "stat");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        const auto abre = s.find('('), fecha = s.rfind(')');
        if (abre == std::string::npos || s.substr(abre + 1, fecha - abre - 1) != nome) continue;
        std::istringstream resto(s.substr(fecha + 2));
        std::string estado;
        pid_t ppid = 0;
        resto >> estado >> ppid;
        if (ppid == pai) return std::stoi(n);
    }
    return -1;
}

}  // namespace brivo::bench
