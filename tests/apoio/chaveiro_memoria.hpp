#pragma once
// Chaveiro em memória para os testes de unidade, com falhas injetáveis por operação e conta.

#include "api/chaveiro.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace brivo::teste {

class ChaveiroMemoria final : public api::Chaveiro {
public:
    nucleo::Resultado<void, api::ErroChaveiro> gravar(std::string_view conta, std::string_view valor) override;
    nucleo::Resultado<std::optional<std::string>, api::ErroChaveiro> ler(std::string_view conta) override;
    nucleo::Resultado<void, api::ErroChaveiro> apagar(std::string_view conta) override;

    /// A próxima operação (e as seguintes) desse tipo ("gravar", "ler", "apagar") nessa conta falha.
    void falhar(std::string operacao, std::string conta,
                api::ErroChaveiro erro = {api::ErroChaveiro::Tipo::falha, "injected failure"});
    void curar();

    std::map<std::string, std::string> itens() const;
    void definir(std::string conta, std::string valor);
    /// "gravar painel-base-url", "apagar painel-refresh-token", … na ordem.
    std::vector<std::string> operacoes() const;

private:
    std::optional<api::ErroChaveiro> falha_para(std::string_view operacao, std::string_view conta);

    mutable std::mutex trava_;
    std::map<std::string, std::string> itens_;
    std::map<std::string, api::ErroChaveiro> falhas_;  // "operacao conta" → erro
    std::vector<std::string> operacoes_;
};

}  // namespace brivo::teste
