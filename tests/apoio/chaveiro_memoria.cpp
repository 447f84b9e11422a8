/*
 * Keeps account values in a map and can be told to fail, all under one mutex. Each store operation
 * first goes through a shared check that logs the attempt and looks for a configured failure, and
 * touches the map only if there is none.
 */
#include "apoio/chaveiro_memoria.hpp"

namespace brivo::teste {

// The caller must already hold trava_, which is not recursive. The attempt is logged before the
// lookup, so failed operations are listed too.
std::optional<api::ErroChaveiro> ChaveiroMemoria::falha_para(std::string_view operacao, std::string_view conta) {
    std::string chave = std::string(operacao) + " " + std::string(conta);
    operacoes_.push_back(chave);
    auto it = falhas_.find(chave);
    if (it == falhas_.end()) return std::nullopt;
    return it->second;
}

nucleo::Resultado<void, api::ErroChaveiro> ChaveiroMemoria::gravar(std::string_view conta, std::string_view valor) {
    std::lock_guard g(trava_);
    if (auto e = falha_para("gravar", conta)) return nucleo::falha(*e);
    itens_[std::string(conta)] = std::string(valor);
    return {};
}

nucleo::Resultado<std::optional<std::string>, api::ErroChaveiro> ChaveiroMemoria::ler(std::string_view conta) {
    std::lock_guard g(trava_);
    if (auto e = falha_para("ler", conta)) return nucleo::falha(*e);
    auto it = itens_.find(std::string(conta));
    // A missing account is a success holding an empty optional, not an error.
    if (it == itens_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

nucleo::Resultado<void, api::ErroChaveiro> ChaveiroMemoria::apagar(std::string_view conta) {
    std::lock_guard g(trava_);
    if (auto e = falha_para("apagar", conta)) return nucleo::falha(*e);
    itens_.erase(std::string(conta));
    return {};
}

void ChaveiroMemoria::falhar(std::string operacao, std::string conta, api::ErroChaveiro erro) {
    std::lock_guard g(trava_);
    // The key must match the one falha_para builds: operation, one space, account.
    falhas_[operacao + " " + conta] = std::move(erro);
}

void ChaveiroMemoria::curar() {
    std::lock_guard g(trava_);
    // Only the failures go; stored items and the operation log remain.
    falhas_.clear();
}

std::map<std::string, std::string> ChaveiroMemoria::itens() const {
    std::lock_guard g(trava_);
    return itens_;
}

// Bypasses both the failures and the log, so test setup leaves no trace in operacoes().
void ChaveiroMemoria::definir(std::string conta, std::string valor) {
    std::lock_guard g(trava_);
    itens_[std::move(conta)] = std::move(valor);
}

std::vector<std::string> ChaveiroMemoria::operacoes() const {
    std::lock_guard g(trava_);
    return operacoes_;
}

}  // namespace brivo::teste
