#pragma once
// Base dos testes do cliente do painel dentro do processo: o painel falso, o chaveiro em
// memória, um pool de bloqueio próprio, o slot da sessão e as linhas de log do teste.

#include "api/aplicar_sessao.hpp"
#include "app/estado_app.hpp"
#include "apoio/chaveiro_memoria.hpp"
#include "apoio/painel_falso.hpp"
#include "diagnostico/anel_log.hpp"
#include "diagnostico/partida_log.hpp"

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brivo::teste {

/// A conta SIP do perfil padrão do painel falso, como a página a recebe.
inline const std::string conta_joana =
    R"({"servidor":"pbx.exemplo.com.br","porta":5060,"usuario":"1001","senha":"segredo-sip",)"
    R"("dominio":"exemplo.com.br","expira":600,"transporte":"udp","auth_usuario":null})";

class ComPainelFalso : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        diagnostico::OpcoesLog o;
        o.ler_ambiente = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        o.console = nullptr;
        diagnostico::iniciar_log(o);
    }

    void SetUp() override {
        servicos.opcoes_http.ambiente = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        servicos.chaveiro = chaveiro;
        servicos.pool_bloqueio = &pool;
        desde_log = diagnostico::iniciar_buffer_log().proximo_id() - 1;
    }
    void TearDown() override { pool.join(); }

    /// As mensagens do nível dado desde o início do teste, sem os campos do registro.
    std::vector<std::string> log(std::string_view nivel) const {
        std::vector<std::string> r;
        for (const auto& l : diagnostico::iniciar_buffer_log().linhas_desde(desde_log))
            if (l.nivel == nivel) r.push_back(l.mensagem.substr(0, l.mensagem.find(" \u00B7 log.")));
        return r;
    }

    std::optional<api::SessaoPainel> sessao_atual() {
        auto g = slot.tentar_travar({});
        return **g;
    }

    PainelFalso painel;
    std::shared_ptr<ChaveiroMemoria> chaveiro = std::make_shared<ChaveiroMemoria>();
    asio::thread_pool pool{1};
    api::ServicosPainel servicos;
    // Os compartimentos do aplicativo, com a ordem de travas dele (conferida em depuração).
    app::EstadoApp estado;
    api::SlotSessaoPainel& slot = estado.sessao_painel;
    std::uint64_t desde_log = 0;
};

}  // namespace brivo::teste
