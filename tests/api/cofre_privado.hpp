#pragma once
// Apoio dos testes de cofre: a guarda do barramento privado e o secret-tool, que enxerga os
// itens pelos mesmos atributos que o chaveiro grava.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace brivo::teste {

/// Só num barramento privado montado pelo script de serviços: nunca no chaveiro do usuário.
inline bool barramento_privado() {
    const char* privado = std::getenv("BRIVO_TESTE_DBUS_PRIVADO");
    const char* atual = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return privado && atual && *privado && std::string(privado) == atual;
}

inline constexpr const char* recusa_sem_barramento_privado =
    "recusado: rode dentro de dbus-run-session -- scripts/servicos-de-teste.sh "
    "(BRIVO_TESTE_DBUS_PRIVADO precisa ser igual a DBUS_SESSION_BUS_ADDRESS)";

/// `secret-tool ACAO service SERVICO account CONTA` e a sua saída. Os nomes são fixos dos
/// testes (sem aspas simples), então vão entre aspas simples para o shell.
inline std::string secret_tool(const std::string& acao, const std::string& servico, const std::string& conta) {
    const std::string comando = "secret-tool " + acao + " service '" + servico + "' account '" + conta + "' 2>/dev/null";
    std::string saida;
    if (FILE* p = popen(comando.c_str(), "r")) {
        std::array<char, 256> b;
        while (fgets(b.data(), b.size(), p)) saida += b.data();
        pclose(p);
    }
    return saida;
}

}  // namespace brivo::teste
