// Os nomes que a página pode chamar, para o teste do contrato da página
// (frontend/testes/contrato): os comandos do núcleo (a tabela do despachante) e os da casca (a
// tabela dela, que é também a das permissões), já com o prefixo "plugin:" que a página manda.
// Imprime um objeto JSON, {"nucleo": [...], "casca": [...]}, na saída padrão.

#include "app/despachante.hpp"
#include "casca/comandos_casca.hpp"
#include "casca/permissoes.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

int main() {
    nlohmann::ordered_json nucleo = nlohmann::ordered_json::array();
    for (const auto& definicao : brivo::app::tabela_comandos()) nucleo.push_back(std::string(definicao.nome));
    nlohmann::ordered_json casca = nlohmann::ordered_json::array();
    for (const auto& definicao : brivo::casca::tabela_comandos_casca())
        casca.push_back(std::string(brivo::casca::prefixo_plugin) + std::string(definicao.nome));
    const std::string saida = nlohmann::ordered_json{{"nucleo", nucleo}, {"casca", casca}}.dump() + "\n";
    std::fwrite(saida.data(), 1, saida.size(), stdout);
    return 0;
}
