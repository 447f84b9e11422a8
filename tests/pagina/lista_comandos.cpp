// Os nomes que a página pode chamar, para o teste do contrato da página
// (frontend/testes/contrato): os comandos do núcleo (a tabela do despachante) e os da casca (a
// tabela dela, que é também a das permissões), já com o prefixo "plugin:" que a página manda; e
// as fases da chamada e os estados do registro, como o núcleo os serializa para a página.
// Imprime um objeto JSON, {"nucleo": [...], "casca": [...], "fases": [...], "registro": [...]},
// na saída padrão.

#include "app/despachante.hpp"
#include "casca/comandos_casca.hpp"
#include "casca/permissoes.hpp"
#include "midia/estado_chamada.hpp"
#include "sip/registro/estado_registro.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

int main() {
    nlohmann::ordered_json nucleo = nlohmann::ordered_json::array();
    for (const auto& definicao : brivo::app::tabela_comandos()) nucleo.push_back(std::string(definicao.nome));
    nlohmann::ordered_json casca = nlohmann::ordered_json::array();
    for (const auto& definicao : brivo::casca::tabela_comandos_casca())
        casca.push_back(std::string(brivo::casca::prefixo_plugin) + std::string(definicao.nome));
    namespace fase = brivo::midia::fase_chamada;
    nlohmann::ordered_json fases = nlohmann::ordered_json::array();
    for (const brivo::midia::EstadoChamada& e : {brivo::midia::EstadoChamada(fase::Ociosa{}),
                                                 brivo::midia::EstadoChamada(fase::Chamando{}),
                                                 brivo::midia::EstadoChamada(fase::Tocando{}),
                                                 brivo::midia::EstadoChamada(fase::EmChamada{}),
                                                 brivo::midia::EstadoChamada(fase::Encerrada{})})
        fases.push_back(brivo::midia::serializar_estado_chamada(e).at("fase"));
    using brivo::sip::EstadoRegistro;
    nlohmann::ordered_json registro = nlohmann::ordered_json::array();
    for (const EstadoRegistro& e : {EstadoRegistro::desconectado(), EstadoRegistro::conectando(),
                                    EstadoRegistro::registrado(0), EstadoRegistro::falha("", false)})
        registro.push_back(brivo::sip::estado_json(e).at("estado"));
    const std::string saida =
        nlohmann::ordered_json{{"nucleo", nucleo}, {"casca", casca}, {"fases", fases}, {"registro", registro}}.dump() +
        "\n";
    std::fwrite(saida.data(), 1, saida.size(), stdout);
    return 0;
}
