#include "app/estado_app.hpp"

namespace brivo::app {
namespace {

constexpr std::array<std::string_view, total_compartimentos> nomes{
    "sessao_sip",    "trava_conexao",       "conectando",      "chamada_atual",
    "chamada_tocando", "discagem",          "motivo_encerramento", "sessao_painel",
    "id_registro_chamada", "contato_atual", "numero_pendente"};

nucleo::NivelTrava nivel(Compartimento c) {
    return {ordem_da_trava(c), std::string(nome_compartimento(c))};
}

template <class T>
Slot<T> vazio(Compartimento c) {
    return Slot<T>(std::nullopt, nivel(c));
}

}  // namespace

std::string_view nome_compartimento(Compartimento c) { return nomes[static_cast<std::size_t>(c)]; }

// A ordem vem dos aninhamentos que as chamadas fazem: a discagem segura sessao_sip enquanto
// toca contato_atual, motivo_encerramento, discagem e o registro (sessao_painel, depois
// id_registro_chamada); a discagem e a tarefa dela tomam chamada_atual (e a discagem,
// motivo_encerramento) segurando discagem; o toque segura sessao_sip enquanto olha
// chamada_atual, sessao_painel e chamada_tocando.
unsigned ordem_da_trava(Compartimento c) {
    switch (c) {
        case Compartimento::trava_conexao: return 1;
        case Compartimento::sessao_sip: return 2;
        case Compartimento::discagem: return 3;
        case Compartimento::chamada_atual: return 4;
        case Compartimento::chamada_tocando: return 5;
        case Compartimento::motivo_encerramento: return 6;
        case Compartimento::sessao_painel: return 7;
        case Compartimento::id_registro_chamada: return 8;
        case Compartimento::contato_atual: return 9;
        case Compartimento::numero_pendente: return 10;
        case Compartimento::conectando: return 0;
    }
    return 0;
}

// Os campos são criados na ordem em que são declarados, cada um com o valor inicial vazio.
EstadoApp::EstadoApp()
    : sessao_sip(vazio<std::shared_ptr<sip::SessaoSip>>(Compartimento::sessao_sip)),
      trava_conexao(std::monostate{}, nivel(Compartimento::trava_conexao)),
      conectando(std::make_shared<std::atomic<bool>>(false)),
      chamada_atual(vazio<std::shared_ptr<sip::ChamadaAtual>>(Compartimento::chamada_atual)),
      chamada_tocando(vazio<ChamadaTocandoIdentificada>(Compartimento::chamada_tocando)),
      discagem(vazio<std::shared_ptr<sip::DiscagemPendente>>(Compartimento::discagem)),
      motivo_encerramento(vazio<std::string>(Compartimento::motivo_encerramento)),
      sessao_painel(vazio<api::SessaoPainel>(Compartimento::sessao_painel)),
      id_registro_chamada(vazio<std::int64_t>(Compartimento::id_registro_chamada)),
      contato_atual(vazio<api::Contato>(Compartimento::contato_atual)),
      numero_pendente(vazio<std::string>(Compartimento::numero_pendente)) {}

}  // namespace brivo::app
