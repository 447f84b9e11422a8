#pragma once
// Os processos do WebKit de um aplicativo, achados pelo /proc: os descendentes do pid do
// aplicativo (com o isolamento, o processo web é neto dele, pelo bubblewrap) com o nome dado.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::testes {

/// O nome curto (comm, até 15 caracteres) e o pai de um processo; vazio quando ele já saiu.
inline std::pair<std::string, pid_t> nome_e_pai(pid_t pid) {
    std::ifstream arquivo("/proc/" + std::to_string(pid) + "/stat");
    std::string linha;
    std::getline(arquivo, linha);
    // "pid (comm) estado ppid ...": o comm pode ter espaços e parênteses; o último ")" o fecha.
    const auto abre = linha.find('(');
    const auto fecha = linha.rfind(')');
    if (abre == std::string::npos || fecha == std::string::npos || fecha + 4 > linha.size()) return {};
    const std::string nome = linha.substr(abre + 1, fecha - abre - 1);
    pid_t pai = 0;
    try {
        pai = pid_t(std::stol(linha.substr(linha.find(' ', fecha + 2) + 1)));
    } catch (...) {
        return {};
    }
    return {nome, pai};
}

/// Os descendentes de `raiz` cujo comm é `nome` ("WebKitWebProces" para o processo web).
inline std::vector<pid_t> descendentes_com_nome(pid_t raiz, std::string_view nome) {
    std::map<pid_t, std::pair<std::string, pid_t>> processos;
    std::error_code erro;
    for (const auto& entrada : std::filesystem::directory_iterator("/proc", erro)) {
        const std::string n = entrada.path().filename().string();
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        auto dados = nome_e_pai(pid_t(std::stol(n)));
        if (!dados.first.empty()) processos.emplace(pid_t(std::stol(n)), std::move(dados));
    }
    std::vector<pid_t> achados;
    for (const auto& [pid, dados] : processos) {
        if (dados.first != nome) continue;
        for (pid_t p = dados.second, passos = 0; p > 1 && passos < 64; ++passos) {
            if (p == raiz) {
                achados.push_back(pid);
                break;
            }
            auto pai = processos.find(p);
            if (pai == processos.end()) break;
            p = pai->second.second;
        }
    }
    return achados;
}

inline std::vector<pid_t> processos_web(pid_t aplicativo) {
    return descendentes_com_nome(aplicativo, "WebKitWebProces");
}

/// O namespace de um tipo ("mnt", "pid", "user") de um processo, como o link em /proc o mostra.
inline std::string espaco_de_nomes(pid_t pid, std::string_view tipo) {
    std::error_code erro;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + std::string(tipo), erro).string();
}

}  // namespace brivo::testes
