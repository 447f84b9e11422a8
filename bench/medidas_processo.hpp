#pragma once
// CPU, memória, threads e bibliotecas de um processo pelo /proc, para as medidas que comparam
// processos inteiros (o nosso driver e o baresip).

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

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

/// O custo de memória de um processo num instante. PSS: cada página dividida pelos processos que
/// a mapeiam (o que o processo custa à máquina); privada: as páginas só dele, limpas ou sujas.
struct MemoriaProcesso {
    double pss_mib = 0;
    double privada_mib = 0;
    double rss_mib = 0;
    /// O PSS por origem: o próprio executável, as bibliotecas (.so) e o resto (heap, pilhas,
    /// mapeamentos anônimos e de outros arquivos, como a memória compartilhada do som).
    double pss_executavel_mib = 0;
    double pss_bibliotecas_mib = 0;
    double pss_resto_mib = 0;
    int threads = 0;
    /// Arquivos .so mapeados (no baresip, os módulos carregados também contam).
    int bibliotecas = 0;
};

namespace detalhe {

/// "Pss:     123 kB" → 123 (kB), para linhas do smaps com o prefixo `campo`.
inline double kb_do_campo(const std::string& linha, std::string_view campo) {
    if (!linha.starts_with(campo)) return -1;
    return std::stod(linha.substr(campo.size()));
}

inline bool eh_biblioteca(const std::string& caminho) {
    const auto nome = caminho.substr(caminho.rfind('/') + 1);
    const auto p = nome.find(".so");
    return p != std::string::npos && (p + 3 == nome.size() || nome[p + 3] == '.');
}

}  // namespace detalhe

/// Lê smaps_rollup (totais), smaps (a divisão por origem) e status (threads) do processo.
inline MemoriaProcesso medir_memoria(pid_t pid) {
    MemoriaProcesso m;
    const auto raiz = fmt::format("/proc/{}/", pid);
    {
        std::ifstream f(raiz + "smaps_rollup");
        for (std::string l; std::getline(f, l);) {
            if (double v = detalhe::kb_do_campo(l, "Pss:"); v >= 0) m.pss_mib = v / 1024;
            if (double v = detalhe::kb_do_campo(l, "Rss:"); v >= 0) m.rss_mib = v / 1024;
            if (double v = detalhe::kb_do_campo(l, "Private_Clean:"); v >= 0) m.privada_mib += v / 1024;
            if (double v = detalhe::kb_do_campo(l, "Private_Dirty:"); v >= 0) m.privada_mib += v / 1024;
        }
    }
    std::error_code erro;
    const auto executavel = std::filesystem::read_symlink(raiz + "exe", erro).string();
    std::set<std::string> bibliotecas;
    std::ifstream f(raiz + "smaps");
    double* destino = &m.pss_resto_mib;
    for (std::string l; std::getline(f, l);) {
        // Cabeçalho de um mapeamento: "início-fim perms deslocamento disp inode [caminho]"; os
        // campos dele começam com letra maiúscula.
        if (!l.empty() && std::isxdigit(static_cast<unsigned char>(l[0])) && l.find('-') < l.find(' ')) {
            std::istringstream campos(l);
            std::string intervalo, permissoes, deslocamento, dispositivo, inode, caminho;
            campos >> intervalo >> permissoes >> deslocamento >> dispositivo >> inode;
            std::getline(campos >> std::ws, caminho);
            if (!caminho.empty() && caminho == executavel) destino = &m.pss_executavel_mib;
            else if (detalhe::eh_biblioteca(caminho)) {
                destino = &m.pss_bibliotecas_mib;
                bibliotecas.insert(caminho);
            } else destino = &m.pss_resto_mib;
            continue;
        }
        if (double v = detalhe::kb_do_campo(l, "Pss:"); v >= 0) *destino += v / 1024;
    }
    m.bibliotecas = static_cast<int>(bibliotecas.size());
    std::ifstream status(raiz + "status");
    for (std::string l; std::getline(status, l);)
        if (l.starts_with("Threads:")) m.threads = std::stoi(l.substr(8));
    return m;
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
